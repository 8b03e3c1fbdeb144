// The host dialog for real under Wine, opened by the battle list's "Host"
// button: what it offers from the content library, what its Open sends, a
// refusal shown while it stays, and its end once the room of my battle opens.
// A modal dialog has its own message loop: the test's steps run in a timer
// inside it, each once the one before is done.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "account/profile.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/fake_content.h"
#include "tests/support/ui_driver.h"
#include "ui/battle_room.h"
#include "ui/host_dialog.h"

extern HWND battle_list_host_button;

namespace {

using Step = std::function<bool(HWND dialog)>; // true once done
std::vector<Step> steps;
size_t step_at;
bool in_step;
std::chrono::steady_clock::time_point steps_began;

BOOL CALLBACK collect_dialog(HWND w, LPARAM arg) {
    if (IsWindowVisible(w) && window_text(w) == "Host a battle") *reinterpret_cast<HWND*>(arg) = w;
    return TRUE;
}

HWND host_dialog_shown() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), collect_dialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

void CALLBACK run_step(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = host_dialog_shown();
    if (in_step || !dialog) return;
    in_step = true;
    if (std::chrono::steady_clock::now() - steps_began > std::chrono::seconds(30)) {
        ADD_FAILURE() << "step " << step_at << " not done within 30 s";
        EndDialog(dialog, IDCANCEL);
    } else if (step_at < steps.size() && steps[step_at](dialog)) {
        step_at++;
    }
    in_step = false;
}

// Runs the steps in the dialog that the Host button opens, until it closes.
void run_in_dialog(std::vector<Step> script) {
    steps = std::move(script);
    step_at = 0;
    steps_began = std::chrono::steady_clock::now();
    UINT_PTR timer = SetTimer(nullptr, 0, 50, run_step);
    RECT r;
    GetClientRect(battle_list_host_button, &r);
    click(battle_list_host_button, POINT{r.right / 2, r.bottom / 2});
    KillTimer(nullptr, timer);
    EXPECT_EQ(step_at, steps.size()) << "the dialog closed before its steps were done";
}

HWND item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

void click_item(HWND dialog, int id) {
    RECT r;
    GetClientRect(item(dialog, id), &r);
    click(item(dialog, id), POINT{r.right / 2, r.bottom / 2});
}

void retype(HWND dialog, int id, const std::string& text) {
    SetWindowTextA(item(dialog, id), "");
    type_text(item(dialog, id), text);
}

// The map chosen as a person chooses it: the list tells its dialog.
void choose_map(HWND dialog, int index) {
    SendMessageA(item(dialog, ID_HOST_MAP), CB_SETCURSEL, index, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(ID_HOST_MAP, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(item(dialog, ID_HOST_MAP)));
}

bool has_picture(HWND dialog) {
    return SendMessageA(item(dialog, ID_HOST_MINIMAP), STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
}

class HostDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_client();
        {
            LobbyLockGuard hold;
            fake_content_add_catalogue("105.0");
        }
        profile_clear(HOST_SECTION);
        feed({"ADDUSER me DE 3000", "ADDUSER alice SE 2400"});
        sent();
    }
    void TearDown() override {
        profile_clear(HOST_SECTION);
        reset_client();
    }
};

TEST_F(HostDialog, OffersTheContentOpensAndClosesWithTheRoom) {
    const std::string open_line = "OPENBATTLE 0 0 * 8452 6 200 0 700 Twin Rivers\tEvening "
                                  "game\tIron Tide";
    run_in_dialog({
        [](HWND d) {
            EXPECT_EQ(window_text(item(d, ID_HOST_TITLE)), "me's battle");
            EXPECT_EQ(window_text(item(d, ID_HOST_PLAYERS)), "8");
            EXPECT_EQ(window_text(item(d, ID_HOST_PORT)), "8452");
            EXPECT_EQ(window_text(item(d, ID_HOST_ENGINE)), "spring 105.0");
            EXPECT_EQ(combo_items(item(d, ID_HOST_GAME)),
                      (std::vector<std::string>{"Iron Tide  (000000C8)", "No Sides  (000001F4)",
                                                "Star Dust  (00000190)"}));
            EXPECT_EQ(combo_items(item(d, ID_HOST_MAP)),
                      (std::vector<std::string>{"Glacier Pass  (00000064)", "Red Mesa  (0000012C)",
                                                "Twin Rivers  (000002BC)"}));
            EXPECT_TRUE(has_picture(d)) << "Glacier Pass has a minimap";
            choose_map(d, 1);
            EXPECT_FALSE(has_picture(d)) << "Red Mesa has none";
            choose_map(d, 2);
            EXPECT_TRUE(has_picture(d));
            EXPECT_TRUE(IsWindowEnabled(item(d, IDOK)));
            return true;
        },
        // A choice the core refuses: the reason, nothing sent.
        [](HWND d) {
            retype(d, ID_HOST_TITLE, "Evening game");
            retype(d, ID_HOST_PLAYERS, "1");
            click_item(d, IDOK);
            EXPECT_EQ(window_text(item(d, ID_HOST_STATUS)), "The players are 2 to 32.");
            EXPECT_EQ(sent(), Lines{});
            return true;
        },
        [&](HWND d) {
            retype(d, ID_HOST_PLAYERS, "6");
            click_item(d, IDOK);
            EXPECT_EQ(sent(), Lines{open_line});
            EXPECT_FALSE(IsWindowEnabled(item(d, IDOK))) << "no second open while one waits";
            feed({"OPENBATTLEFAILED Port is out of range: 1-65535: 0"});
            return true;
        },
        // The refusal shows, and the dialog stays for another try.
        [](HWND d) {
            if (window_text(item(d, ID_HOST_STATUS)).find("Port is out of range") ==
                std::string::npos)
                return false;
            EXPECT_EQ(window_text(item(d, ID_HOST_STATUS)),
                      "The battle was not opened: Port is out of range: 1-65535: 0");
            EXPECT_TRUE(IsWindowEnabled(item(d, IDOK)));
            return true;
        },
        [&](HWND d) {
            click_item(d, IDOK);
            EXPECT_EQ(sent(), Lines{open_line});
            feed({battle_opened(7, "me", 700, "Twin Rivers", "Evening game", "Iron Tide", 6),
                  "OPENBATTLE 7", "JOINBATTLE 7 200"});
            return true;
        },
        // Nothing more: the room's opening closes the dialog.
    });
    EXPECT_FALSE(host_dialog_shown());
    pump();
    EXPECT_TRUE(IsWindowVisible(room_control(ROOM_WINDOW)));
    {
        LobbyLockGuard hold;
        ASSERT_NE(my_battle(), nullptr);
        EXPECT_EQ(my_battle()->id, 7u);
    }
    // The choices are kept for the next battle; the password is not written.
    EXPECT_EQ(profile_get(HOST_SECTION, "title"), "Evening game");
    EXPECT_EQ(profile_get(HOST_SECTION, "players"), "6");
    EXPECT_EQ(profile_get(HOST_SECTION, "port"), "8452");
    EXPECT_EQ(profile_get(HOST_SECTION, "game"), "Iron Tide");
    EXPECT_EQ(profile_get(HOST_SECTION, "map"), "Twin Rivers");
    EXPECT_EQ(profile_keys(HOST_SECTION).size(), 5u);
}

// The next dialog starts from the choices kept; a server that never answers
// gets a reason within the bound, not a dialog that waits silently.
TEST_F(HostDialog, StartsFromTheKeptChoicesAndNoAnswerIsAReason) {
    profile_set(HOST_SECTION, "title",
                "Soir\xc3\xa9"
                "e kept"); // UTF-8 in the ini
    profile_set(HOST_SECTION, "players", "4");
    profile_set(HOST_SECTION, "port", "8460");
    profile_set(HOST_SECTION, "game", "Star Dust");
    profile_set(HOST_SECTION, "map", "Red Mesa");
    run_in_dialog({
        [](HWND d) {
            wchar_t title[64];
            GetWindowTextW(item(d, ID_HOST_TITLE), title, 64);
            EXPECT_EQ(std::wstring(title), L"Soir\u00e9e kept");
            EXPECT_EQ(window_text(item(d, ID_HOST_PLAYERS)), "4");
            EXPECT_EQ(window_text(item(d, ID_HOST_PORT)), "8460");
            EXPECT_EQ(combo_selection(item(d, ID_HOST_GAME)), 2);
            EXPECT_EQ(combo_selection(item(d, ID_HOST_MAP)), 1);
            click_item(d, IDOK);
            // The older protocol's server reads the ANSI code page.
            EXPECT_EQ(sent(), Lines{"OPENBATTLE 0 0 * 8460 4 400 0 300 Red Mesa\tSoir\xe9"
                                    "e "
                                    "kept\tStar Dust"});
            return true;
        },
        [](HWND d) {
            std::string status = window_text(item(d, ID_HOST_STATUS));
            if (status.find("did not answer") == std::string::npos) return false;
            EXPECT_TRUE(IsWindowEnabled(item(d, IDOK)));
            click_item(d, IDCANCEL);
            return true;
        },
    });
    EXPECT_FALSE(host_dialog_shown());
    LobbyLockGuard hold;
    EXPECT_EQ(my_battle(), nullptr);
}

// Today's server hosts only over TLS: over the test's plain connection the
// dialog says why and offers no Open that cannot work.
TEST_F(HostDialog, TodaysServerOverPlainTcpOffersNoOpen) {
    feed({"TASSERVER 0.38-33 * 8201 0"});
    run_in_dialog({
        [](HWND d) {
            EXPECT_FALSE(IsWindowEnabled(item(d, IDOK)));
            EXPECT_NE(window_text(item(d, ID_HOST_STATUS)).find("encrypted (TLS)"),
                      std::string::npos);
            click_item(d, IDOK);
            EXPECT_EQ(sent(), Lines{});
            click_item(d, IDCANCEL);
            return true;
        },
    });
    feed({"TASserver 0.38 * 8201 0"});
}

} // namespace
