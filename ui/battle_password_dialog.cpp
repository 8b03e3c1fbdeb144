#include "ui/battle_password_dialog.h"

#include <cstring>

#include "ui/dialog_template.h"
#include "ui/ui.h"

// UI thread only, while the dialog is shown.
struct BattlePasswordDialog {
    char* password_out; // where the password typed goes
};

static BattlePasswordDialog dialog_state;

const DLGTEMPLATE* battle_password_dialog_template() {
    // Built once, on the first call; later calls return the same template.
    static DialogTemplate t = [] {
        DialogTemplate w;
        w.header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 40, 40, 160, 68, 5,
                 "Battle password", "MS Shell Dlg");
        w.item(400, CLASS_STATIC, SS_LEFT, 5, 5, 150, 10, "This battle has a password:");
        w.item(ID_BATTLE_PASSWORD, CLASS_EDIT,
               WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 5, 17, 150, 12);
        w.item(ID_BATTLE_PASSWORD_STATUS, CLASS_STATIC, SS_LEFT, 5, 32, 150, 10);
        w.item(IDOK, CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP, 47, 46, 52, 16, "Join");
        w.item(IDCANCEL, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, 103, 46, 52, 16, "Cancel");
        return w;
    }();
    return t.get();
}

// The password is one word of the JOINBATTLE line: a blank would make the
// rest of it a field of its own.
static bool on_join(HWND dialog) {
    GetDlgItemTextA(dialog, ID_BATTLE_PASSWORD, dialog_state.password_out, 128);
    if (!*dialog_state.password_out || strpbrk(dialog_state.password_out, " \t")) {
        SetDlgItemTextA(dialog, ID_BATTLE_PASSWORD_STATUS, "A battle password is one word.");
        return false;
    }
    return true;
}

static INT_PTR CALLBACK battle_password_dialog_proc(HWND dialog, UINT message, WPARAM wparam,
                                                    LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        // TRUE lets Windows focus the first tab stop, the password field.
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            if (on_join(dialog)) EndDialog(dialog, IDOK);
            return TRUE;
        // Escape and the caption's close box arrive here too.
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

bool battle_password_dialog(HWND owner, char* password) {
    dialog_state.password_out = password;
    password[0] = '\0';
    return DialogBoxIndirectParamA(app_instance, battle_password_dialog_template(), owner,
                                   battle_password_dialog_proc, 0) == IDOK;
}
