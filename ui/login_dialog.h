// The modal login dialog, the first window the user sees. It stays until the
// server has accepted the login (or the user gives up with Esc), and shows
// why when the server refuses it.
#pragma once

#include <windows.h>

void login_dialog();

// The server's answers and a lost connection, for the dialog that waits for
// them: the front end's login operations. They only post to the dialog.
void login_accepted();
void login_denied(const char* reason);
void agreement_received(const char* text);
void registration_answered(bool accepted, const char* reason);
void login_connected(const char* security);
void login_connection_lost(const char* why);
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
};

// What the server's answers post to the dialog that waits for them. A text
// comes as a heap std::string in lParam, which the receiver deletes.
enum : UINT {
    WM_LOGIN_ACCEPTED = WM_APP + 10,
    WM_LOGIN_DENIED,       // lParam: the reason
    WM_LOGIN_AGREEMENT,    // the terms wait in agreement_dialog.h
    WM_LOGIN_REGISTRATION, // wParam: accepted; lParam: the reason
    WM_LOGIN_LOST,         // lParam: why the connection ended
    WM_LOGIN_CONNECTED,    // lParam: how the new connection is secured
};
