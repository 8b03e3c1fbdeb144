// The real engine in a process of its own, for the tests that start it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace engine_test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The engine in its own process group, with only the environment given:
// neither the sanitizers' settings nor the user's engine configuration reach
// it. Its output, both streams, goes to one log file. Killed with its group
// however the test ends.
class EngineProcess {
  public:
    EngineProcess() = default;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool start(const std::string& program, const std::filesystem::path& script,
               std::vector<std::string> env, const std::filesystem::path& log) {
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program, arg = script.string();
        char* argv[] = {path.data(), arg.data(), nullptr};

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        int err = posix_spawn(&pid_, path.c_str(), &files, &attr, argv, envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
        if (err != 0) pid_ = 0;
        return err == 0;
    }

    // Whether it ended (or never started); reaps it.
    bool ended() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return pid_ == 0;
    }

    // Its exit status once ended; -1 for a signal or while it runs.
    int exit_status() const { return pid_ == 0 ? exit_status_ : -1; }

    ~EngineProcess() {
        if (ended()) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = 0;
    int exit_status_ = -1;
};

} // namespace engine_test
