#include "ui/login_dialog.h"

#include <atomic>
#include <cstring>
#include <string>

#include "account/fields.h"
#include "account/password.h"
#include "account/settings.h"
#include "protocol/reconnect.h"
#include "protocol/session.h"
#include "transport/connection.h"
#include "ui/agreement_dialog.h"
#include "ui/dialog_template.h"
#include "ui/register_dialog.h"
#include "ui/text.h"
#include "ui/text_windows.h"
#include "ui/ui.h"

// The status line's height in dialog units, as the template gives it.
constexpr short STATUS_HEIGHT = 48;

struct LoginDialog {
    // The dialog while it runs; the server's answers are posted to it.
    std::atomic<HWND> window{nullptr};
    // The rest is the UI thread's only.
    // "Remember" as it was at Connect, and the server as typed: the settings
    // are saved once the server has accepted the login, so that a refused
    // password is never kept.
    bool remember;
    std::string server_typed;
    // The remembered password, offered only while the Server field names the
    // server it was remembered for.
    std::string remembered_password;
    // Connect waits for its connection to be made, or for the server's answer
    // to its LOGIN.
    bool connecting, awaiting_answer;
};

static LoginDialog login;

const DLGTEMPLATE* login_dialog_template() {
    static DialogTemplate t = [] {
        DialogTemplate w;
        // No system menu (so no close box) and no font of its own: the system font.
        w.header(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 10, 100, 178, 11);
        w.item(IDOK, CLASS_BUTTON, BS_DEFPUSHBUTTON, 10, 70, 80, 20);
        w.item(ID_USERNAME_LABEL, CLASS_STATIC, SS_LEFT, 2, 5, 60, 10);
        w.item(ID_USERNAME, CLASS_EDIT, WS_TABSTOP | ES_AUTOHSCROLL, 38, 5, 60, 10);
        w.item(ID_PASSWORD_LABEL, CLASS_STATIC, SS_LEFT, 2, 17, 60, 10);
        w.item(ID_PASSWORD, CLASS_EDIT, WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 38, 17, 60, 10);
        w.item(ID_REMEMBER, CLASS_BUTTON, WS_TABSTOP | BS_AUTOCHECKBOX, 20, 30, 60, 10);
        // Below the six: the server, a new account, and what the server said.
        // The status breaks a word longer than its width, as a fingerprint is.
        // The server's items come last in the template, so that the others
        // keep their places in it; Tab reaches the field after the check box.
        w.item(ID_REGISTER, CLASS_BUTTON, BS_PUSHBUTTON, 10, 108, 80, 14);
        w.item(ID_LOGIN_STATUS, CLASS_STATIC, SS_LEFT | SS_EDITCONTROL, 2, 126, 96, STATUS_HEIGHT);
        w.item(ID_SERVER_LABEL, CLASS_STATIC, SS_LEFT, 2, 94, 60, 10);
        w.item(ID_SERVER, CLASS_EDIT, WS_TABSTOP | ES_AUTOHSCROLL, 38, 94, 60, 10);
        // Last, as the server's items, so that the others keep their places.
        w.item(ID_STAY_CONNECTED, CLASS_BUTTON, WS_TABSTOP | BS_AUTOCHECKBOX, 20, 42, 75, 10);
        return w;
    }();
    return t.get();
}

// What the server's answers do here: they run on the reader thread or the
// connect attempt, and only post, while the dialog runs.
static void mail(Mail kind, const char* text = "", bool flag = false) {
    if (login.window) ui_mail({kind, flag, text, {}, 0});
}
void login_accepted() { mail(Mail::login_accepted); }
void login_denied(const char* reason) { mail(Mail::login_denied, reason); }
void agreement_received(const char* text) { mail(Mail::terms, text); }
void registration_answered(bool accepted, const char* reason) {
    mail(Mail::registration, reason, accepted);
}
void login_connected(const char* security) { mail(Mail::login_connected, security); }
void login_connection_lost(const char* why) { mail(Mail::login_lost, why); }

void login_dialog() {
    // The server's answers come by the UI thread's mailbox.
    ui_thread_start();
    // Wide, so that its status line shows the server's words whole.
    DialogBoxIndirectParamW(app_instance, login_dialog_template(), nullptr, login_dialog_proc, 0);
    login.window = nullptr;
}

// The status line takes the height its text needs, at least the template's,
// and the dialog grows or shrinks with it: a changed certificate is told with
// both its fingerprints.
static void fit_status(HWND dialog, const std::wstring& text) {
    HWND status = GetDlgItem(dialog, ID_LOGIN_STATUS);
    RECT now;
    GetWindowRect(status, &now);
    RECT least = {0, 0, 0, STATUS_HEIGHT};
    MapDialogRect(dialog, &least);
    RECT need = {0, 0, now.right - now.left, 0};
    HDC dc = GetDC(status);
    HGDIOBJ font =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(status, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), -1, &need,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, font);
    ReleaseDC(status, dc);
    int height = need.bottom > least.bottom ? need.bottom : least.bottom;
    int grow = height - (now.bottom - now.top);
    if (grow == 0) return;
    SetWindowPos(status, nullptr, 0, 0, now.right - now.left, height, SWP_NOMOVE | SWP_NOZORDER);
    RECT outer;
    GetWindowRect(dialog, &outer);
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER);
}

// The status shows the client's own words, or with `todays` the server's
// words from today's server (ui/text.h).
static void set_status(HWND dialog, const std::string& text, bool todays = false) {
    std::wstring wide = from_server(text, todays);
    fit_status(dialog, wide);
    SetDlgItemTextW(dialog, ID_LOGIN_STATUS, wide.c_str());
}

static void end_login_dialog(HWND dialog, INT_PTR result) {
    login.window = nullptr;
    agreement_dialog_close();
    EndDialog(dialog, result);
}

// Connect and Register, while a connection is made for Connect.
static void enable_buttons(HWND dialog, BOOL enable) {
    EnableWindow(GetDlgItem(dialog, IDOK), enable);
    EnableWindow(GetDlgItem(dialog, ID_REGISTER), enable);
}

// Whether the remembered login belongs to the server the field names.
static bool remembered_for_field(HWND dialog) {
    ServerAddress server;
    std::string why;
    return parse_server(dialog_item_text(dialog, ID_SERVER), &server, &why) &&
           remembered_for(server.name());
}

// The remembered password shows while the field names its server, and goes
// when it names another; a password typed meanwhile stays.
static void on_server_changed(HWND dialog) {
    std::string shown = dialog_item_text(dialog, ID_PASSWORD);
    bool belongs = remembered_for_field(dialog);
    if (belongs && shown.empty())
        SetDlgItemTextA(dialog, ID_PASSWORD, login.remembered_password.c_str());
    else if (!belongs && !shown.empty() && shown == login.remembered_password)
        SetDlgItemTextA(dialog, ID_PASSWORD, "");
}

static BOOL on_init_dialog(HWND dialog) {
    login.window = dialog;
    login.connecting = login.awaiting_answer = false;
    login.remembered_password = login_password;
    // Each text only when the one before it was set.
    BOOL all = SetDlgItemTextA(dialog, IDOK, "Connect") &&
               SetDlgItemTextA(dialog, ID_USERNAME_LABEL, "Username:") &&
               SetDlgItemTextA(dialog, ID_USERNAME, login_name) &&
               SetDlgItemTextA(dialog, ID_PASSWORD_LABEL, "Password:") &&
               SetDlgItemTextA(dialog, ID_PASSWORD, login_password) &&
               SetDlgItemTextA(dialog, ID_REMEMBER, "Remember");
    SetDlgItemTextA(dialog, ID_SERVER_LABEL, "Server:");
    // Its change takes the remembered password away unless it is its server's.
    SetDlgItemTextA(dialog, ID_SERVER, offered_server().c_str());
    on_server_changed(dialog);
    SetDlgItemTextA(dialog, ID_REGISTER, "Register");
    SetDlgItemTextA(dialog, ID_STAY_CONNECTED, "Stay connected");
    CheckDlgButton(dialog, ID_STAY_CONNECTED,
                   stay_connected_setting() ? BST_CHECKED : BST_UNCHECKED);
    return all;
}

// The server the field names; false, with the reason shown, when it names none.
static bool server_of_field(HWND dialog, ServerAddress* server) {
    std::string why;
    login.server_typed = dialog_item_text(dialog, ID_SERVER);
    if (parse_server(login.server_typed, server, &why)) return true;
    set_status(dialog, why);
    return false;
}

static void on_connect(HWND dialog) {
    // Enter while the button is disabled comes here too.
    if (login.connecting) return;
    GetDlgItemTextA(dialog, ID_USERNAME, login_name, sizeof login_name);
    GetDlgItemTextA(dialog, ID_PASSWORD, login_password, sizeof login_password);
    if (const char* problem = account_name_problem(login_name)) {
        set_status(dialog, problem);
        return;
    }
    ServerAddress server;
    if (!server_of_field(dialog, &server)) return;
    // A remembered password is already encoded and goes out unchanged.
    if (!is_encoded_password(login_password)) {
        const char* encoded = encode_password(login_password);
        strcpy(login_password, encoded);
    }
    login.remember = SendDlgItemMessageA(dialog, ID_REMEMBER, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // Kept at once: it is no secret, and a refused login does not change it.
    bool stay = IsDlgButtonChecked(dialog, ID_STAY_CONNECTED) == BST_CHECKED;
    if (stay != stay_connected_setting()) set_stay_connected_setting(stay);
    reconnect_stay(stay);
    if (!connect_and_login(server, login_name, login_password)) return;
    login.connecting = true;
    login.awaiting_answer = false;
    enable_buttons(dialog, FALSE);
    set_status(dialog, "Connecting...");
}

// The LOGIN is on its way; the server's answer comes next.
static void on_connected(HWND dialog, const std::string& security) {
    if (!login.connecting) {
        register_dialog_connected();
        return;
    }
    login.connecting = false;
    login.awaiting_answer = true;
    EnableWindow(GetDlgItem(dialog, ID_REGISTER), TRUE);
    set_status(dialog, security + "\r\nLogging in...");
}

static void on_accepted(HWND dialog) {
    if (login.remember) {
        save_settings();
        remember_server(login.server_typed);
    }
    end_login_dialog(dialog, IDOK);
}

static void on_denied(HWND dialog, const std::string& reason) {
    // A refusal of the terms' confirmation belongs to the terms' dialog.
    if (agreement_dialog_denied(reason.c_str())) return;
    login.awaiting_answer = false;
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    set_status(dialog,
               connection_security() +
                   "\r\nLogin refused: " + (reason.empty() ? "no reason given" : reason),
               todays_server_now());
}

static void on_agreement(HWND dialog, const std::string& terms) {
    if (agreement_dialog(dialog, terms) != AgreementOutcome::declined) return;
    // Declined: this login is over; the next Connect starts afresh.
    connection_drop();
    login.awaiting_answer = false;
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    set_status(dialog, "You declined the server's terms: not logged in.");
}

static void on_lost(HWND dialog, const std::string& why) {
    agreement_dialog_close();
    register_dialog_lost(why.c_str());
    login.connecting = login.awaiting_answer = false;
    enable_buttons(dialog, TRUE);
    set_status(dialog, why + "\r\nConnect tries again.");
}

// Every way out of the Register dialog leaves this one usable: a
// registration made on a connection of its own takes the place of a LOGIN
// that waited for its answer, and Connect logs in again.
static void on_register(HWND dialog) {
    char name[128], password[128];
    GetDlgItemTextA(dialog, ID_USERNAME, name, sizeof name);
    GetDlgItemTextA(dialog, ID_PASSWORD, password, sizeof password);
    ServerAddress server;
    if (!server_of_field(dialog, &server)) return;
    bool connected = false;
    bool made = register_dialog(dialog, server, name, password, &connected);
    bool login_given_up = connected && login.awaiting_answer;
    if (connected) login.awaiting_answer = false;
    if (!made) {
        if (!login.awaiting_answer && !login.connecting)
            EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        if (login_given_up)
            set_status(dialog, "The login that waited for the server's answer was given up for "
                               "the registration: Connect logs in again.");
        return;
    }
    SetDlgItemTextA(dialog, ID_USERNAME, name);
    SetDlgItemTextA(dialog, ID_PASSWORD, password);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    set_status(dialog, std::string("The account ") + name +
                           " is made: log in now. The server may ask you to accept its terms, "
                           "and for a code it sent you by e-mail.");
}

static void on_cancel(HWND dialog) {
    // Esc gives up the login: the connection being made, or one that was not
    // accepted, goes with it.
    connection_drop();
    login.connecting = login.awaiting_answer = false;
    end_login_dialog(dialog, IDCANCEL);
}

void login_dialog_mail(const Letter& letter) {
    HWND dialog = login.window;
    if (!dialog) return;
    switch (letter.kind) {
    case Mail::login_accepted:
        on_accepted(dialog);
        break;
    case Mail::login_denied:
        on_denied(dialog, letter.text);
        break;
    case Mail::terms:
        on_agreement(dialog, letter.text);
        break;
    case Mail::registration:
        register_dialog_answered(letter.flag, letter.text.c_str());
        break;
    case Mail::login_lost:
        on_lost(dialog, letter.text);
        break;
    case Mail::login_connected:
        on_connected(dialog, letter.text);
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK login_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return on_init_dialog(dialog);
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            on_connect(dialog);
            return TRUE;
        case ID_REGISTER:
            on_register(dialog);
            return TRUE;
        case IDCANCEL:
            on_cancel(dialog);
            return TRUE;
        case ID_SERVER:
            if (HIWORD(wparam) == EN_CHANGE) on_server_changed(dialog);
            return FALSE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}
