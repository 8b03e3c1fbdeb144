// The real login dialog, opened modally as the program opens it, looked at
// from inside its own message loop and closed with Esc.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/login_dialog.h"
#include "app/settings.h"
#include "ui/ui.h"

namespace {

BOOL CALLBACK is_dialog(HWND w, LPARAM arg) {
    char name[16];
    GetClassNameA(w, name, sizeof name);
    if (strcmp(name, "#32770") != 0) return TRUE;
    *reinterpret_cast<HWND*>(arg) = w;
    return FALSE;
}

HWND find_dialog() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), is_dialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::function<void(HWND)> inspect;

void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = find_dialog();
    if (!dialog || !inspect) return;
    KillTimer(nullptr, id);
    auto look = std::move(inspect);
    inspect = nullptr;
    look(dialog);
}

// Runs the dialog; `look` is called once from inside its modal loop.
void run_dialog(std::function<void(HWND)> look) {
    inspect = std::move(look);
    SetTimer(nullptr, 0, 20, on_timer);
    login_dialog();
}

std::string text_of(HWND w) {
    char text[256];
    GetWindowTextA(w, text, sizeof text);
    return text;
}

std::string class_of(HWND w) {
    char name[64];
    GetClassNameA(w, name, sizeof name);
    return name;
}

class LoginDialogWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        app_instance = GetModuleHandleA(nullptr);
        InitCommonControls();
    }
};

TEST_F(LoginDialogWindow, HasTheSixItemsAndTheSettingsInItsFields) {
    strcpy(login_name, "bob");
    strcpy(login_password, "X03MO1qnZdYdgyfeuILPmQ==");
    bool looked = false;
    run_dialog([&](HWND dialog) {
        looked = true;
        LONG style = GetWindowLongA(dialog, GWL_STYLE);
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME),
                  static_cast<LONG>(WS_POPUP | WS_CAPTION | DS_MODALFRAME));
        EXPECT_EQ(style & WS_SYSMENU, 0) << "no system menu, so no close box";
        EXPECT_EQ(style & DS_SETFONT, 0) << "no font of its own";
        EXPECT_EQ(text_of(dialog), "");

        struct Item {
            int id;
            const char* class_name;
            DWORD style; // besides WS_CHILD and WS_VISIBLE
            int x, y, width, height;
            const char* text;
        } items[] = {
            {IDOK, "Button", BS_DEFPUSHBUTTON, 10, 70, 80, 20, "Connect"},
            {150, "Static", SS_LEFT, 2, 5, 60, 10, "Username:"},
            {151, "Edit", WS_TABSTOP | ES_AUTOHSCROLL, 38, 5, 60, 10, "bob"},
            {152, "Static", SS_LEFT, 2, 17, 60, 10, "Password:"},
            {153, "Edit", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 38, 17, 60, 10,
             "X03MO1qnZdYdgyfeuILPmQ=="},
            {154, "Button", WS_TABSTOP | BS_AUTOCHECKBOX, 20, 30, 60, 10, "Remember"},
        };
        // The six, and below them Register and the line that says how the login goes.
        int children = 0;
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children++;
        EXPECT_EQ(children, 8);
        for (const Item& item : items) {
            SCOPED_TRACE(item.id);
            HWND w = GetDlgItem(dialog, item.id);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(class_of(w), item.class_name);
            DWORD expected = WS_CHILD | WS_VISIBLE | item.style;
            // The controls add state bits of their own; every bit asked for must be there,
            // and no border or tab stop that was not.
            DWORD actual = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
            EXPECT_EQ(actual & expected, expected);
            EXPECT_EQ(actual & (WS_BORDER | WS_TABSTOP), expected & (WS_BORDER | WS_TABSTOP));
            EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
            // Position and size in dialog units.
            RECT units{item.x, item.y, item.x + item.width, item.y + item.height};
            MapDialogRect(dialog, &units);
            RECT placed;
            GetWindowRect(w, &placed);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
            EXPECT_EQ(placed.left, units.left);
            EXPECT_EQ(placed.top, units.top);
            EXPECT_EQ(placed.right, units.right);
            EXPECT_EQ(placed.bottom, units.bottom);
            EXPECT_EQ(text_of(w), item.text);
        }
        EXPECT_EQ(SendDlgItemMessageA(dialog, 154, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 151)) << "the focus starts in the user name";
        PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_TRUE(looked);
    // Esc changes nothing.
    EXPECT_STREQ(login_name, "bob");
    EXPECT_STREQ(login_password, "X03MO1qnZdYdgyfeuILPmQ==");
}

TEST_F(LoginDialogWindow, TabMovesAmongTheFieldsAndTheCheckBoxOnly) {
    login_name[0] = login_password[0] = '\0';
    run_dialog([](HWND dialog) {
        HWND order[3];
        for (HWND& w : order) {
            w = GetFocus();
            SendMessageA(dialog, WM_NEXTDLGCTL, 0, FALSE);
        }
        EXPECT_EQ(order[0], GetDlgItem(dialog, 151));
        EXPECT_EQ(order[1], GetDlgItem(dialog, 153));
        EXPECT_EQ(order[2], GetDlgItem(dialog, 154));
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 151)) << "Connect is no tab stop";
        PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    });
}

} // namespace
