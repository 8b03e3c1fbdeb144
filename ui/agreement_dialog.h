// The terms that the server asks a new account to accept before its first
// login: the text, a field for the verification code that the server may have
// sent by e-mail, Accept and Decline. Modal, owned by the login dialog.
#pragma once

#include <windows.h>

#include <string>

enum class AgreementOutcome {
    declined, // the user declined
    // The login went on without it (accepted by the server, or the connection
    // lost), or the terms went into the dialog shown already.
    closed,
};

// Shows the server's terms, as the login dialog's letter brought them
// (ui/ui.h): when the dialog is shown already they replace its text, and
// terms of a connection that has ended since are dropped. Returns once the
// user declined them or the dialog was closed from outside. Accept sends the
// confirmation and keeps the dialog open until the server answers.
AgreementOutcome agreement_dialog(HWND owner, const std::string& terms);
// The server refused the confirmation: the dialog shows why and lets the user
// try again. False when no terms are shown.
bool agreement_dialog_denied(const char* reason);
// Closes the dialog, when it is open, as the server's acceptance or a lost
// connection does; terms that wait in the mailbox are dropped with it.
void agreement_dialog_close();
const DLGTEMPLATE* agreement_dialog_template();

enum : WORD {
    ID_AGREEMENT_TEXT = 200,
    ID_AGREEMENT_CODE_LABEL = 201,
    ID_AGREEMENT_CODE = 202,
    ID_AGREEMENT_STATUS = 203,
};
