#include "ui/agreement_dialog.h"

#include <cstring>
#include <string>

#include "protocol/commands.h"
#include "transport/connection.h"
#include "ui/dialog_template.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

// UI thread only.
struct AgreementDialog {
    HWND current; // the dialog while it is shown
};

static AgreementDialog agreement;

// Terms that came and are not shown yet wait in the UI thread's mailbox, the
// latest only: a server that sends its terms again and again makes one
// dialog show the latest. Those go with a login that is over.
static void drop_waiting() { ui_mail_drop(Mail::terms); }

// Built on the first call and kept in a static, so the returned pointer stays valid after the
// call.
const DLGTEMPLATE* agreement_dialog_template() {
    static DialogTemplate t = [] {
        DialogTemplate w;
        w.header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 20, 20, 220, 190, 6,
                 "Terms of the server", "MS Shell Dlg");
        w.item(ID_AGREEMENT_TEXT, CLASS_EDIT,
               WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 5,
               5, 210, 118);
        w.item(ID_AGREEMENT_CODE_LABEL, CLASS_STATIC, SS_LEFT, 5, 131, 130, 10,
               "Code sent to you by e-mail, if any:");
        w.item(ID_AGREEMENT_CODE, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 140, 129, 75,
               12);
        w.item(ID_AGREEMENT_STATUS, CLASS_STATIC, SS_LEFT, 5, 146, 210, 18);
        w.item(IDOK, CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP, 105, 168, 52, 16, "Accept");
        w.item(IDCANCEL, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, 163, 168, 52, 16, "Decline");
        return w;
    }();
    return t.get();
}

bool agreement_dialog_denied(const char* reason) {
    if (!agreement.current) return false;
    std::string refused = std::string("Refused: ") + (*reason ? reason : "no reason given");
    SetDlgItemTextW(agreement.current, ID_AGREEMENT_STATUS,
                    from_server(refused, todays_server_now()).c_str());
    EnableWindow(GetDlgItem(agreement.current, IDOK), TRUE);
    return true;
}

void agreement_dialog_close() {
    drop_waiting();
    if (!agreement.current) return;
    EndDialog(agreement.current, static_cast<INT_PTR>(AgreementOutcome::closed));
    agreement.current = nullptr;
}

static BOOL on_init_dialog(HWND dialog, const char* terms) {
    agreement.current = dialog;
    SetDlgItemTextW(dialog, ID_AGREEMENT_TEXT, shown_wide(terms, todays_server_now()).c_str());
    SetFocus(GetDlgItem(dialog, ID_AGREEMENT_CODE));
    return FALSE; // the focus is placed
}

// Terms sent again while the dialog is shown: the latest are read, and
// accepted, afresh.
static void show_again(const std::string& terms) {
    SetDlgItemTextW(agreement.current, ID_AGREEMENT_TEXT,
                    shown_wide(terms.c_str(), todays_server_now()).c_str());
    SetDlgItemTextA(agreement.current, ID_AGREEMENT_STATUS, "");
    EnableWindow(GetDlgItem(agreement.current, IDOK), TRUE);
}

static void on_accept(HWND dialog) {
    char code[64];
    GetDlgItemTextA(dialog, ID_AGREEMENT_CODE, code, sizeof code);
    // The code is one word of the line that confirms the terms.
    if (strpbrk(code, " \t")) {
        SetDlgItemTextA(dialog, ID_AGREEMENT_STATUS, "A verification code holds no blanks.");
        return;
    }
    if (!send_confirm_agreement(code)) {
        SetDlgItemTextA(dialog, ID_AGREEMENT_STATUS, "Not connected: nothing was sent.");
        return;
    }
    // Disabled only after a successful send, so that one confirmation is out at a time; a refusal
    // or newer terms enable it again.
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    SetDlgItemTextA(dialog, ID_AGREEMENT_STATUS, "Waiting for the server...");
}

static INT_PTR CALLBACK agreement_dialog_proc(HWND dialog, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        return on_init_dialog(dialog, reinterpret_cast<const char*>(lparam));
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            on_accept(dialog);
            return TRUE;
        case IDCANCEL:
            // Terms sent again meanwhile go with the login the user declines.
            drop_waiting();
            agreement.current = nullptr;
            EndDialog(dialog, static_cast<INT_PTR>(AgreementOutcome::declined));
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

AgreementOutcome agreement_dialog(HWND owner, const std::string& terms) {
    // The connection they came on has ended: no one can accept them.
    if (!connection_is_open()) return AgreementOutcome::closed;
    if (agreement.current) {
        show_again(terms);
        return AgreementOutcome::closed;
    }
    INT_PTR result =
        DialogBoxIndirectParamW(app_instance, agreement_dialog_template(), owner,
                                agreement_dialog_proc, reinterpret_cast<LPARAM>(terms.c_str()));
    agreement.current = nullptr;
    return result == static_cast<INT_PTR>(AgreementOutcome::declined) ? AgreementOutcome::declined
                                                                      : AgreementOutcome::closed;
}
