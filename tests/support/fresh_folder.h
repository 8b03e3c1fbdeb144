// A folder of the test's own, empty at its start and gone at its end, for
// tests of what the program reads and writes in its working directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

// The folder is named "tobrakin-<what>-<the test's name>"; `enter`: the
// test runs in it, as the program runs in its own folder.
class FreshFolder : public ::testing::Test {
  protected:
    explicit FreshFolder(const char* what, bool enter = true) : what(what), entered(enter) {}
    std::filesystem::path old_dir, dir;

    void SetUp() override {
        namespace fs = std::filesystem;
        dir = fs::temp_directory_path() /
              (std::string("tobrakin-") + what + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (entered) {
            old_dir = fs::current_path();
            fs::current_path(dir);
        }
    }
    void TearDown() override {
        namespace fs = std::filesystem;
        if (entered) fs::current_path(old_dir);
        // A program the test started may still be ending, and Windows keeps
        // the files of a running program: the folder goes once it has ended.
        std::error_code failed;
        for (int i = 0; i < 1000; i++) {
            fs::remove_all(dir, failed);
            if (!failed) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << dir.string() << " could not be removed: " << failed.message();
    }

  private:
    const char* what;
    bool entered;
};
