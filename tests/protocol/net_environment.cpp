// The net tests share one real connection to an in-process test peer, as the
// client has one connection for its whole run.
#include "tests/protocol/net_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "lobby/lobby.h"
#include "process/process_end.h"
#include "protocol/session.h"
#include "tests/support/recording_view.h"
#include "tests/support/test_peer.h"
#include "transport/connection.h"

const std::string login_name_used = "a_name_of_127_characters_" + std::string(102, 'n');
std::vector<std::string> lines_at_login;
std::string my_name_at_login;

namespace {

class Connected : public ::testing::Environment {
  public:
    void SetUp() override {
        record_front_end();
        at_process_end(close_connection);
        peer_connect(login_name_used.c_str(), "X03MO1qnZdYdgyfeuILPmQ==");
        my_name_at_login = my_name;
        // The keep-alive thread sends its first PING as soon as it runs.
        do {
            lines_at_login = peer_all_lines();
        } while (std::find(lines_at_login.begin(), lines_at_login.end(), "PING") ==
                 lines_at_login.end());
        // What the peer sent before (its answer to STLS, which the console
        // shows) has been read once a line sent after it is: no test that
        // reads the console hears it.
        peer_send("SERVERMSGBOX connected\n");
        for (;;) {
            std::vector<std::string> views = recorded_views();
            if (std::find(views.begin(), views.end(), "server_message_box connected") !=
                views.end())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new Connected);

} // namespace
