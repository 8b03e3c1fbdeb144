// The password of a battle that has one, asked when the user activates its
// row. Modal, owned by the battle list.
#pragma once

#include <windows.h>

// The typed password in `password` (128 bytes); false when the user cancelled.
bool battle_password_dialog(HWND owner, char* password);
const DLGTEMPLATE* battle_password_dialog_template();

enum : WORD { ID_BATTLE_PASSWORD = 401, ID_BATTLE_PASSWORD_STATUS = 402 };
