// A fresh lobby for each test, logged in as "me", with a small installed content.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/dispatcher.h"
#include "tests/support/fake_content.h"
#include "tests/support/recording_login.h"
#include "tests/support/recording_view.h"
#include "tests/support/test_peer.h"

using Lines = std::vector<std::string>;

class LobbyFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_lobby();
        fake_content_install({{"Glacier Pass", 100, {}}, {"Red Mesa", 3000000000u, {}}},
                             {{"Iron Tide", 200, "irontide.sdz", {"Vanguard", "Legion"}},
                              {"Zero Mod", 0, "zero.sdz", {}}});
        clear_fake_content_calls();
        peer_sent_lines();
    }
    // The tests after these may read the peer's lines as from the older protocol.
    void TearDown() override { reset_lobby(); }
    // Under the lobby lock, as the reader handles lines: the connection's own
    // reader may be handling one of the peer's lines at the same time.
    static void reset_lobby() {
        LobbyLockGuard hold;
        while (BattleTable) remove_battle(BattleTable);
        while (UserTable) remove_user(UserTable);
        memset(start_rects, 0, sizeof start_rects);
        copy_field(my_name, "me");
        // A server of the older protocol, unless a test greets as today's.
        std::string greeting = "TASserver 0.38 * 8201 0";
        dispatch_line(greeting.data());
        clear_recorded_views();
    }
    static void feed(const Lines& lines) {
        for (const std::string& line : lines) {
            std::string writable = line;
            LobbyLockGuard hold;
            dispatch_line(writable.data());
        }
    }
    // Feeds the lines and returns the view calls they made.
    static Lines views_of(const Lines& lines) {
        clear_recorded_views();
        feed(lines);
        return recorded_views();
    }
};
