#include "ui/register_dialog.h"

#include <cstring>
#include <string>

#include "account/fields.h"
#include "account/password.h"
#include "protocol/session.h"
#include "transport/connection.h"
#include "ui/dialog_template.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

// UI thread only.
struct RegisterDialog {
    HWND current; // the dialog while it is shown
    // Where the registered name and password go, and what was sent.
    char* name_out;
    char* password_out;
    std::string name_sent, password_sent;
    ServerAddress server_asked;
    // Register waits for its connection to be made; some connection was made.
    bool connecting, connected;
};

static RegisterDialog registration;

// Built on the first call and kept in a static, so the returned pointer stays valid.
const DLGTEMPLATE* register_dialog_template() {
    static DialogTemplate t = [] {
        DialogTemplate w;
        w.header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 20, 20, 170, 124, 11,
                 "Create an account", "MS Shell Dlg");
        w.item(300, CLASS_STATIC, SS_LEFT, 5, 7, 55, 10, "Username:");
        w.item(ID_REGISTER_NAME, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 62, 5, 100,
               12);
        w.item(302, CLASS_STATIC, SS_LEFT, 5, 23, 55, 10, "Password:");
        w.item(ID_REGISTER_PASSWORD, CLASS_EDIT,
               WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 62, 21, 100, 12);
        w.item(304, CLASS_STATIC, SS_LEFT, 5, 39, 55, 10, "Once more:");
        w.item(ID_REGISTER_AGAIN, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD,
               62, 37, 100, 12);
        w.item(306, CLASS_STATIC, SS_LEFT, 5, 55, 55, 10, "E-mail:");
        w.item(ID_REGISTER_EMAIL, CLASS_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 62, 53, 100,
               12);
        w.item(ID_REGISTER_STATUS, CLASS_STATIC, SS_LEFT, 5, 71, 157, 28,
               "The e-mail address is needed only when the server asks for one.");
        w.item(IDOK, CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP, 56, 102, 52, 16, "Register");
        w.item(IDCANCEL, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, 112, 102, 52, 16, "Cancel");
        return w;
    }();
    return t.get();
}

// The status shows the client's own words, or with `todays` the server's
// words from today's server (ui/text.h).
static void set_status(const std::string& text, bool todays = false) {
    SetDlgItemTextW(registration.current, ID_REGISTER_STATUS, from_server(text, todays).c_str());
}

void register_dialog_answered(bool accepted, const char* reason) {
    if (!registration.current) return;
    if (accepted) {
        strcpy(registration.name_out, registration.name_sent.c_str());
        strcpy(registration.password_out, registration.password_sent.c_str());
        EndDialog(registration.current, IDOK);
        registration.current = nullptr;
        return;
    }
    EnableWindow(GetDlgItem(registration.current, IDOK), TRUE);
    set_status(std::string("Registration refused: ") + (*reason ? reason : "no reason given"),
               todays_server_now());
}

void register_dialog_connected() {
    if (!registration.current || !registration.connecting) return;
    registration.connecting = false;
    set_status("Registering...");
}

void register_dialog_lost(const char* why) {
    if (!registration.current) return;
    registration.connecting = false;
    EnableWindow(GetDlgItem(registration.current, IDOK), TRUE);
    set_status(why);
}

static BOOL on_init_dialog(HWND dialog) {
    registration.current = dialog;
    registration.connecting = false;
    SetDlgItemTextA(dialog, ID_REGISTER_NAME, registration.name_out);
    SetDlgItemTextA(dialog, ID_REGISTER_PASSWORD, registration.password_out);
    return TRUE;
}

static void on_register(HWND dialog) {
    if (registration.connecting) return;
    std::string name = dialog_item_text(dialog, ID_REGISTER_NAME);
    std::string password = dialog_item_text(dialog, ID_REGISTER_PASSWORD);
    std::string email = dialog_item_text(dialog, ID_REGISTER_EMAIL);
    const char* problem = account_name_problem(name.c_str());
    if (!problem && password != dialog_item_text(dialog, ID_REGISTER_AGAIN))
        problem = "The two passwords differ.";
    if (!problem) problem = email_problem(email.c_str());
    if (problem) {
        set_status(problem);
        return;
    }
    // Encoded as for a login, so that the login finds the same password.
    registration.name_sent = name;
    registration.password_sent =
        is_encoded_password(password.c_str()) ? password : encode_password(password.c_str());
    if (!connect_and_register(registration.server_asked, registration.name_sent.c_str(),
                              registration.password_sent.c_str(), email.c_str()))
        return;
    registration.connecting = registration.connected = true;
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    set_status("Connecting...");
}

static INT_PTR CALLBACK register_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return on_init_dialog(dialog);
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            on_register(dialog);
            return TRUE;
        case IDCANCEL:
            // The connection being made for it goes with it.
            if (registration.connecting) connection_give_up();
            registration.current = nullptr;
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

bool register_dialog(HWND owner, const ServerAddress& server, char* name, char* password,
                     bool* made_connection) {
    registration.name_out = name;
    registration.password_out = password;
    registration.server_asked = server;
    registration.connected = false;
    INT_PTR result = DialogBoxIndirectParamW(app_instance, register_dialog_template(), owner,
                                             register_dialog_proc, 0);
    registration.current = nullptr;
    *made_connection = registration.connected;
    return result == IDOK;
}
