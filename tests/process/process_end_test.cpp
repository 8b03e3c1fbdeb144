// The process ends one way, whichever thread decides it: here the reader, on
// a connection that the server closes while the reader is still taking in a
// burst and another thread reads the lobby, as the windows do when they catch
// up. Each run is a process of its own: this test starts itself again with
// only the disabled case below, many times, and looks at how each one ended.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "tests/support/test_peer.h"
#include "transport/connection.h"

extern char** environ;

namespace {

std::string burst(int n) {
    std::string lines = "ACCEPTED " + std::string(my_name) + "\n";
    lines += "ADDUSER " + std::string(my_name) + " DE 1\n";
    for (int i = 0; i < n; i++) {
        std::string user = "u" + std::to_string(i), id = std::to_string(i + 1);
        lines += "ADDUSER " + user + " US 1\n";
        lines += "BATTLEOPENED " + id + " 0 0 " + user + " 1.2.3.4 1 8 0 0 5 M\tT " + id + "\tG\n";
        lines += "SAIDBATTLE " + user + " hello " + id + "\n";
        if (i % 3 == 0) lines += "BATTLECLOSED " + id + "\n";
    }
    return lines;
}

// What the windows keep between catch-ups (rows by battle id, names waiting
// for a refresh): an ordinary static, which an exit that ran the destructors
// would tear down under the thread that walks it.
std::vector<std::string> titles;

// Never returns: the reader ends the process when the server is gone.
TEST(ProcessEnd, DISABLED_ServerClosesWhileTheReaderWorks) {
    peer_send(burst(5000));
    peer_close();
    for (;;) {
        {
            LobbyLockGuard hold;
            titles.clear();
            for (Battle* b = BattleTable; b; b = static_cast<Battle*>(b->hh.next))
                titles.push_back(b->title);
        }
        for (const std::string& title : titles)
            if (title.empty()) ADD_FAILURE();
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ProcessEnd, AClosedConnectionEndsTheProcessWithStatusOneEveryTime) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // Of this process alone: another build's run of the same test may share the folder.
    std::string stem = testing::TempDir() + "tobrakin-end-" + std::to_string(getpid());
    std::string out = stem + ".out", err = stem + ".err";
    for (int run = 0; run < 15; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        char also[] = "--gtest_also_run_disabled_tests";
        char filter[] = "--gtest_filter=ProcessEnd.DISABLED_ServerClosesWhileTheReaderWorks";
        char* argv[] = {self, also, filter, nullptr};
        pid_t child;
        ASSERT_EQ(posix_spawn(&child, self, &files, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&files);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string said = read_file(out), complained = read_file(err);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n"
                                       << complained;
        EXPECT_EQ(WEXITSTATUS(status), 1) << complained;
        EXPECT_NE(said.find("Connection closed by the server\n"), std::string::npos) << said;
        EXPECT_EQ(complained.find("Sanitizer"), std::string::npos) << complained;
    }
    unlink(out.c_str());
    unlink(err.c_str());
}

} // namespace
#endif
