// The modal login dialog, the first window the user sees.
#pragma once

#include <windows.h>

void login_dialog();
INT_PTR CALLBACK login_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// The in-memory dialog template, built once.
const DLGTEMPLATE* login_dialog_template();
