// Server text in the windows besides the Chat window, under Wine: toward
// today's server it is read from UTF-8 and shown whole through the wide
// calls, an invalid byte as U+FFFD; toward a server of the older protocol the
// same bytes show as they always did, in the ANSI code page. What is typed in
// the battle room's chat goes out as UTF-8 to today's server and in the code
// page to the older one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/status_bits.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/ui.h"

extern HWND battle_list_window;
extern HWND battle_list_view;

namespace {

const char* const TODAYS_GREETING = "TASSERVER 0.38-33 * 8201 0";

struct Text {
    const char* what;
    std::string bytes;  // as the server sends it
    std::wstring shown; // as today's server means it
};

const Text texts[] = {
    // Short enough for a user's name.
    {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80",
     L"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440"},
    {"accents", "Caf\xC3\xA9 No\xC3\xABl \xC3\x85land", L"Caf\u00E9 No\u00EBl \u00C5land"},
    {"an invalid byte",
     "ab\xFF"
     "cd",
     L"ab\uFFFDcd"},
    {"a sequence cut short by a blank", "x\xE2\x82 y", L"x\uFFFD y"},
};

std::wstring wide_text(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring wide_item(HWND list, int row, int column) {
    wchar_t text[512] = L"";
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

std::vector<std::wstring> wide_column(HWND list, int column) {
    std::vector<std::wstring> texts;
    for (int row = 0; row < item_count(list); row++) texts.push_back(wide_item(list, row, column));
    return texts;
}

std::vector<std::string> ansi_column(HWND list, int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < item_count(list); row++) texts.push_back(item_text(list, row, column));
    return texts;
}

bool contains(const std::vector<std::wstring>& all, const std::wstring& one) {
    for (const std::wstring& s : all)
        if (s == one) return true;
    return false;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
    for (const std::string& s : all)
        if (s == one) return true;
    return false;
}

// A battle announcement as each server writes it: today's names the engine first.
std::string opened(bool todays, const std::string& founder, const std::string& map,
                   const std::string& title, const std::string& game) {
    std::string head = "BATTLEOPENED 1 0 0 " + founder + " 10.0.0.1 8452 8 0 0 100 ";
    return head + (todays ? "Spring\t104.0\t" : "") + map + "\t" + title + "\t" + game;
}

// Me in battle 1 of alice on Glacier Pass with Iron Tide, all content installed.
Lines in_battle(bool todays, const std::string& map = "Glacier Pass") {
    return {"ADDUSER alice SE 2400",
            "ADDUSER me DE 3000",
            opened(todays, "alice", map, "t", "Iron Tide"),
            "JOINBATTLE 1 200",
            "JOINEDBATTLE 1 me",
            "CLIENTBATTLESTATUS me " + std::to_string(PLAYER | SYNCED) + " 0"};
}

// The text of the message box that the lines open over the battle list, read
// wide and in the code page from inside its own message loop, which then closes it.
struct BoxText {
    std::wstring wide;
    std::string ansi;
    bool seen = false;
};
BoxText box;

BOOL CALLBACK find_box(HWND w, LPARAM found) {
    char name[16];
    GetClassNameA(w, name, sizeof name);
    if (std::string(name) == "#32770" && GetWindow(w, GW_OWNER) == battle_list_window &&
        IsWindowVisible(w)) {
        *reinterpret_cast<HWND*>(found) = w;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK look_at_box(HWND, UINT, UINT_PTR id, DWORD) {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_box, reinterpret_cast<LPARAM>(&found));
    if (!found) return;
    KillTimer(nullptr, id);
    // The box's text is its static control of id 0xFFFF.
    HWND text = GetDlgItem(found, 0xFFFF);
    box.wide = wide_text(text);
    box.ansi = window_text(text);
    box.seen = true;
    PostMessageA(found, WM_COMMAND, IDOK, 0);
}

BoxText box_after(const Lines& lines) {
    box = BoxText{};
    UINT_PTR timer = SetTimer(nullptr, 0, 20, look_at_box);
    feed(lines);
    for (DWORD start = GetTickCount(); !box.seen && GetTickCount() - start < 10000;) {
        pump();
        Sleep(5);
    }
    KillTimer(nullptr, timer);
    pump();
    return box;
}

// Where the windows show server text: the lines that bring `text` there, and
// its reading back, wide and in the code page.
struct Place {
    const char* what;
    std::function<Lines(bool todays, const std::string& text)> lines;
    // Whether the place shows the text, wide or in the code page.
    std::function<bool(const std::wstring& wide)> shows_wide;
    std::function<bool(const std::string& ansi)> shows_ansi;
};

bool in_log(const std::wstring& wide) {
    return wide_text(room_control(ROOM_CHAT_LOG)).find(wide) != std::wstring::npos;
}

const Place places[] = {
    {"the battle list's title",
     [](bool todays, const std::string& text) {
         return Lines{"ADDUSER alice SE 1",
                      opened(todays, "alice", "Glacier Pass", text, "Iron Tide")};
     },
     [](const std::wstring& wide) { return contains(wide_column(battle_list_view, 0), wide); },
     [](const std::string& ansi) { return contains(ansi_column(battle_list_view, 0), ansi); }},
    {"the battle list's game",
     [](bool todays, const std::string& text) {
         return Lines{"ADDUSER alice SE 1", opened(todays, "alice", "Glacier Pass", "t", text)};
     },
     [](const std::wstring& wide) { return contains(wide_column(battle_list_view, 1), wide); },
     [](const std::string& ansi) { return contains(ansi_column(battle_list_view, 1), ansi); }},
    {"the battle list's map",
     [](bool todays, const std::string& text) {
         return Lines{"ADDUSER alice SE 1", opened(todays, "alice", text, "t", "Iron Tide")};
     },
     [](const std::wstring& wide) { return contains(wide_column(battle_list_view, 2), wide); },
     [](const std::string& ansi) { return contains(ansi_column(battle_list_view, 2), ansi); }},
    {"the battle list's host",
     [](bool todays, const std::string& text) {
         // A name is one word: the text's blanks become underscores.
         std::string name = text;
         for (char& c : name)
             if (c == ' ') c = '_';
         return Lines{"ADDUSER " + name + " SE 1",
                      opened(todays, name, "Glacier Pass", "t", "Iron Tide")};
     },
     [](const std::wstring& wide) {
         std::wstring name = wide;
         for (wchar_t& c : name)
             if (c == L' ') c = L'_';
         return contains(wide_column(battle_list_view, 3), name);
     },
     [](const std::string& ansi) {
         std::string name = ansi;
         for (char& c : name)
             if (c == ' ') c = '_';
         return contains(ansi_column(battle_list_view, 3), name);
     }},
    {"the battle room's chat log",
     [](bool todays, const std::string& text) {
         Lines lines = in_battle(todays);
         lines.push_back("SAIDBATTLE alice " + text);
         return lines;
     },
     [](const std::wstring& wide) { return in_log(L"alice: " + wide + L"\r\n"); },
     [](const std::string& ansi) {
         return window_text(room_control(ROOM_CHAT_LOG)).find("alice: " + ansi + "\r\n") !=
                std::string::npos;
     }},
    {"the battle info page's tags",
     [](bool todays, const std::string& text) {
         Lines lines = in_battle(todays);
         lines.push_back("SETSCRIPTTAGS game/modoptions/title=" + text);
         return lines;
     },
     [](const std::wstring& wide) {
         return wide_text(room_control(ROOM_INFO_PAGE)) == L"title=" + wide + L"\r\n";
     },
     [](const std::string& ansi) {
         return window_text(room_control(ROOM_INFO_PAGE)) == "title=" + ansi + "\r\n";
     }},
    {"the player list's names",
     [](bool todays, const std::string& text) {
         std::string name = text;
         for (char& c : name)
             if (c == ' ') c = '_';
         Lines lines = in_battle(todays);
         lines.push_back("ADDUSER " + name + " FI 1");
         lines.push_back("JOINEDBATTLE 1 " + name);
         return lines;
     },
     [](const std::wstring& wide) {
         std::wstring name = wide;
         for (wchar_t& c : name)
             if (c == L' ') c = L'_';
         return contains(wide_column(room_control(ROOM_PLAYER_LIST), 0), name);
     },
     [](const std::string& ansi) {
         std::string name = ansi;
         for (char& c : name)
             if (c == ' ') c = '_';
         return contains(ansi_column(room_control(ROOM_PLAYER_LIST), 0), name);
     }},
    {"the download strip's missing map",
     [](bool todays, const std::string& text) { return in_battle(todays, text); },
     [](const std::wstring& wide) {
         return wide_text(room_control(ROOM_MISSING_LINE)) == L"Missing: map " + wide;
     },
     [](const std::string& ansi) {
         return window_text(room_control(ROOM_MISSING_LINE)) == "Missing: map " + ansi;
     }},
};

class ServerText : public ::testing::Test {
  protected:
    void SetUp() override { reset_client(); }
    void TearDown() override { reset_client(); }
};

TEST_F(ServerText, ShowsAsTheServerMeansIt) {
    for (const Place& place : places) {
        for (const Text& text : texts) {
            SCOPED_TRACE(std::string(place.what) + ", " + text.what);
            reset_client();
            feed({TODAYS_GREETING});
            feed(place.lines(true, text.bytes));
            EXPECT_TRUE(place.shows_wide(text.shown)) << "toward today's server";

            // The older protocol's text is the code page's, read back byte for byte.
            reset_client();
            feed(place.lines(false, text.bytes));
            EXPECT_TRUE(place.shows_ansi(text.bytes)) << "toward the older server";
        }
    }
}

// The boxes over the battle list: the server's message, a broadcast, and a
// refused join's reason.
TEST_F(ServerText, BoxesShowAsTheServerMeansIt) {
    struct Box {
        const char* command;
        bool older_too; // BROADCAST is today's server's alone
    } boxes[] = {{"SERVERMSGBOX ", true}, {"BROADCAST ", false}, {"JOINBATTLEFAILED ", true}};
    for (const Box& b : boxes) {
        for (const Text& text : texts) {
            SCOPED_TRACE(std::string(b.command) + text.what);
            reset_client();
            BoxText shown = box_after({TODAYS_GREETING, b.command + text.bytes});
            ASSERT_TRUE(shown.seen);
            EXPECT_EQ(shown.wide, text.shown) << "toward today's server";
            if (!b.older_too) continue;

            reset_client();
            shown = box_after({b.command + text.bytes});
            ASSERT_TRUE(shown.seen);
            EXPECT_EQ(shown.ansi, text.bytes) << "toward the older server";
        }
    }
}

// A chat line too long to show is cut between two characters, never inside one.
TEST_F(ServerText, ALongLineIsCutBetweenCharacters) {
    std::string line;
    std::wstring wide;
    for (int i = 0; i < 700; i++) {
        line += "\xD0\xAF"; // Я, two bytes
        wide += L'\u042F';
    }
    feed({TODAYS_GREETING});
    SetWindowTextW(room_control(ROOM_CHAT_LOG), L"");
    Lines lines = in_battle(true);
    // "alice: " takes 7 bytes of the line's 1000, which leaves room for 496 whole letters.
    lines.push_back("SAIDBATTLE alice " + line);
    feed(lines);
    EXPECT_TRUE(in_log(L"alice: " + wide.substr(0, 496) + L" [...]\r\n"));
    EXPECT_EQ(wide_text(room_control(ROOM_CHAT_LOG)).find(L'\uFFFD'), std::wstring::npos);
}

// Types the wide text into the room's chat line as the keyboard would, then Enter.
void type_in_room(const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(room_control(ROOM_CHAT_INPUT), WM_CHAR, c, 1);
    press_key(room_control(ROOM_CHAT_INPUT), VK_RETURN);
}

TEST_F(ServerText, TypedChatGoesOutInTheServersEncoding) {
    struct Case {
        const char* what;
        bool todays;
        std::wstring typed;
        std::string sent;
    } cases[] = {
        {"Cyrillic toward today's server", true, L"\u041F\u0440\u0438\u0432\u0435\u0442",
         "SAYBATTLE \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"accents toward today's server", true, L"Caf\u00E9", "SAYBATTLE Caf\xC3\xA9"},
        {"a private line toward today's server", true, L"/sayprivate bob \u0414\u0430",
         "SAYPRIVATE bob \xD0\x94\xD0\xB0"},
        {"accents toward the older server", false, L"Caf\u00E9", "SAYBATTLE Caf\xE9"},
        // The code page has no Cyrillic: as ever, its '?' stands for each letter.
        {"Cyrillic toward the older server", false, L"\u041F\u0440\u0438", "SAYBATTLE ???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_client();
        if (c.todays) feed({TODAYS_GREETING});
        feed(in_battle(c.todays));
        sent();
        type_in_room(c.typed);
        EXPECT_EQ(sent(), (Lines{c.sent}));
        EXPECT_EQ(wide_text(room_control(ROOM_CHAT_INPUT)), L"");
    }
}

} // namespace
