// The net tests share one real connection to an in-process test peer, as the
// client has one connection for its whole run.
#include "tests/net/net_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/connection.h"
#include "tests/support/test_peer.h"

const std::string login_name_used = "a_name_of_127_characters_" + std::string(102, 'n');
std::vector<std::string> lines_at_login;

namespace {

class Connected : public ::testing::Environment {
  public:
    void SetUp() override {
        atexit(close_connection);
        peer_connect(login_name_used.c_str(), "X03MO1qnZdYdgyfeuILPmQ==");
        lines_at_login = peer_all_lines();
    }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new Connected);

} // namespace
