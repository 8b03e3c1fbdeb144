#include "ui/text_windows.h"

#include "lobby/server.h"
#include "lobby/shown_text.h"
#include "ui/text.h"
#include "ui/ui.h"

std::wstring shown_wide(const char* text, bool todays) { return from_server(shown(text), todays); }

std::string dialog_item_text(HWND dialog, int id) {
    char text[128];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

std::wstring control_text(HWND control) {
    // One extra place for the terminating null, which the resize to the copied count drops.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool todays_server_now() {
    UiLobbyLock hold;
    return todays_server();
}

void keep_last_wide(std::wstring* text, size_t limit) {
    if (text->size() <= limit) return;
    size_t cut = text->size() - limit;
    // Starting at cut - 1 spares a line beginning exactly at cut: "ab\ncd" with limit 2 keeps
    // "cd".
    size_t line_end = text->find(L'\n', cut - 1);
    if (line_end != std::wstring::npos) {
        text->erase(0, line_end + 1);
        return;
    }
    if (cut < text->size() && (*text)[cut] >= 0xDC00 && (*text)[cut] <= 0xDFFF) cut++;
    text->erase(0, cut);
}
