#include "app/login_dialog.h"

#include <cstring>
#include <vector>

#include "app/password.h"
#include "app/settings.h"
#include "net/connection.h"
#include "ui/ui.h"

enum : WORD {
    ID_USERNAME_LABEL = 150,
    ID_USERNAME = 151,
    ID_PASSWORD_LABEL = 152,
    ID_PASSWORD = 153,
    ID_REMEMBER = 154,
};

// Predefined window classes of dialog items, given by ordinal.
enum : WORD { CLASS_BUTTON = 0x0080, CLASS_EDIT = 0x0081, CLASS_STATIC = 0x0082 };

// A dialog template in memory: the header and each item start on a DWORD
// boundary; after each fixed part come its menu, class and title (or the
// item's class, title and creation data) as WORD arrays.
class TemplateWriter {
  public:
    void header(DWORD style, short x, short y, short cx, short cy, WORD items) {
        DLGTEMPLATE t{};
        t.style = style;
        t.cdit = items;
        t.x = x;
        t.y = y;
        t.cx = cx;
        t.cy = cy;
        put(&t, sizeof t);
        word(0); // no menu
        word(0); // the standard dialog class
        word(0); // empty title
    }
    void item(WORD id, WORD class_atom, DWORD style, short x, short y, short cx, short cy) {
        align();
        DLGITEMTEMPLATE t{};
        t.style = WS_CHILD | WS_VISIBLE | style;
        t.x = x;
        t.y = y;
        t.cx = cx;
        t.cy = cy;
        t.id = id;
        put(&t, sizeof t);
        word(0xFFFF);
        word(class_atom);
        word(0); // empty text; set when the dialog opens
        word(0); // no creation data
    }
    std::vector<DWORD> words() const {
        std::vector<DWORD> out((bytes.size() + 3) / 4);
        memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

  private:
    std::vector<unsigned char> bytes;
    void put(const void* data, size_t n) {
        auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    void word(WORD w) { put(&w, sizeof w); }
    void align() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
};

const DLGTEMPLATE* login_dialog_template() {
    static const std::vector<DWORD> words = [] {
        TemplateWriter w;
        // No system menu (so no close box) and no font of its own: the system font.
        w.header(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 10, 100, 100, 6);
        w.item(IDOK, CLASS_BUTTON, BS_DEFPUSHBUTTON, 10, 70, 80, 20);
        w.item(ID_USERNAME_LABEL, CLASS_STATIC, SS_LEFT, 2, 5, 60, 10);
        w.item(ID_USERNAME, CLASS_EDIT, WS_TABSTOP | ES_AUTOHSCROLL, 38, 5, 60, 10);
        w.item(ID_PASSWORD_LABEL, CLASS_STATIC, SS_LEFT, 2, 17, 60, 10);
        w.item(ID_PASSWORD, CLASS_EDIT, WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 38, 17, 60, 10);
        w.item(ID_REMEMBER, CLASS_BUTTON, WS_TABSTOP | BS_AUTOCHECKBOX, 20, 30, 60, 10);
        return w.words();
    }();
    return reinterpret_cast<const DLGTEMPLATE*>(words.data());
}

void login_dialog() {
    DialogBoxIndirectParamA(app_instance, login_dialog_template(), nullptr, login_dialog_proc, 0);
}

static BOOL on_init_dialog(HWND dialog) {
    // Each text only when the one before it was set.
    return SetDlgItemTextA(dialog, IDOK, "Connect") &&
           SetDlgItemTextA(dialog, ID_USERNAME_LABEL, "Username:") &&
           SetDlgItemTextA(dialog, ID_USERNAME, login_name) &&
           SetDlgItemTextA(dialog, ID_PASSWORD_LABEL, "Password:") &&
           SetDlgItemTextA(dialog, ID_PASSWORD, login_password) &&
           SetDlgItemTextA(dialog, ID_REMEMBER, "Remember");
}

static void on_connect(HWND dialog, WPARAM wparam) {
    GetDlgItemTextA(dialog, ID_USERNAME, login_name, sizeof login_name);
    GetDlgItemTextA(dialog, ID_PASSWORD, login_password, sizeof login_password);
    // A remembered password is already encoded and goes out unchanged.
    if (!is_encoded_password(login_password)) {
        const char* encoded = encode_password(login_password);
        strcpy(login_password, encoded);
    }
    connect_and_login(login_name, login_password);
    if (SendDlgItemMessageA(dialog, ID_REMEMBER, BM_GETCHECK, 0, 0) == BST_CHECKED)
        save_settings();
    EndDialog(dialog, static_cast<INT_PTR>(wparam));
}

INT_PTR CALLBACK login_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return on_init_dialog(dialog);
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            on_connect(dialog, wparam);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, static_cast<INT_PTR>(wparam));
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}
