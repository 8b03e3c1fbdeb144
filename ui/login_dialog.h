// The modal login dialog, the first window the user sees. It stays until the
// server has accepted the login (or the user gives up with Esc), and shows
// why when the server refuses it.
#pragma once

#include <windows.h>

void login_dialog();

// The server's answers and a lost connection, for the dialog that waits for
// them: the front end's login operations. Any thread; they only post a
// letter (ui/ui.h), and only while the dialog runs.
void login_accepted();
void login_denied(const char* reason);
void agreement_received(const char* text);
void registration_answered(bool accepted, const char* reason);
void login_connected(const char* security);
void login_connection_lost(const char* why);
// The letters for the dialog, on the UI thread: dropped when it is gone.
struct Letter;
void login_dialog_mail(const Letter& letter);
INT_PTR CALLBACK login_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// The in-memory dialog template, built once.
const DLGTEMPLATE* login_dialog_template();

enum : WORD {
    ID_USERNAME_LABEL = 150,
    ID_USERNAME = 151,
    ID_PASSWORD_LABEL = 152,
    ID_PASSWORD = 153,
    ID_REMEMBER = 154,
    ID_REGISTER = 155,
    ID_LOGIN_STATUS = 156,
    ID_SERVER_LABEL = 157,
    ID_SERVER = 158,
    ID_STAY_CONNECTED = 159,
};
