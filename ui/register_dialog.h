// A new account: name and password (as typed in the login dialog), the
// password once more, and an e-mail address if the server wants one. Modal,
// owned by the login dialog; it waits for the server's answer.
#pragma once

#include <windows.h>

#include "transport/connection.h"

// Both texts come from the login dialog and hold 128 bytes; once the server
// has made the account (true), they hold its name and its encoded password.
// *connected tells whether a connection was opened for it, which took the
// place of the login dialog's.
bool register_dialog(HWND owner, const ServerAddress& server, char* name, char* password,
                     bool* connected);
// The server's answer to REGISTER, the connection for it made, and a lost
// connection, while the dialog is open.
void register_dialog_answered(bool accepted, const char* reason);
void register_dialog_connected();
void register_dialog_lost(const char* why);
const DLGTEMPLATE* register_dialog_template();

enum : WORD {
    ID_REGISTER_NAME = 301,
    ID_REGISTER_PASSWORD = 303,
    ID_REGISTER_AGAIN = 305,
    ID_REGISTER_EMAIL = 307,
    ID_REGISTER_STATUS = 308,
};
