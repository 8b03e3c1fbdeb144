#include "ui/chat_input.h"

#include <commctrl.h>

#include <map>

#include "lobby/chat.h"
#include "lobby/lobby_lock.h"
#include "ui/text.h"
#include "ui/ui.h"

namespace {

struct Input {
    std::vector<std::string> (*names)();
    NameCompletion last; // the Tab before, for the next to cycle on
};
// Per edit; the windows live as long as the program.
std::map<HWND, Input>& inputs = *new std::map<HWND, Input>;

std::string utf8_of(const std::wstring& text) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}
std::wstring wide_of(const std::string& text) {
    std::u16string wide = utf8_to_utf16(text);
    return std::wstring(wide.begin(), wide.end());
}

} // namespace

static void complete(HWND edit, Input* input) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    size_t caret = std::min<size_t>(end, text.size());
    std::string line = utf8_of(text);
    size_t caret_bytes = utf8_of(text.substr(0, caret)).size();
    std::vector<std::string> names;
    {
        UiLobbyLock hold;
        names = input->names();
    }
    if (!complete_name(line, caret_bytes, names, &input->last)) return;
    std::wstring completed = wide_of(input->last.line);
    SetWindowTextW(edit, completed.c_str());
    WPARAM at = wide_of(input->last.line.substr(0, input->last.caret)).size();
    SendMessageW(edit, EM_SETSEL, at, at);
}

static LRESULT CALLBACK input_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                   DWORD_PTR) {
    switch (message) {
    case WM_GETDLGCODE:
        return DefSubclassProc(edit, message, wparam, lparam) | DLGC_WANTTAB;
    case WM_KEYDOWN:
        if (wparam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
            auto it = inputs.find(edit);
            if (it != inputs.end()) complete(edit, &it->second);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wparam == L'\t') return 0; // the Tab completes; it types nothing
        break;
    case WM_NCDESTROY:
        inputs.erase(edit);
        break;
    }
    return DefSubclassProc(edit, message, wparam, lparam);
}

void chat_input_complete_names(HWND edit, std::vector<std::string> (*names)()) {
    if (!edit) return;
    inputs[edit] = Input{names, {}};
    SetWindowSubclass(edit, input_proc, 1, 0);
}
