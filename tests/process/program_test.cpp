// Programs started through pipes, as the downloader is: the command line the
// Windows C runtime splits back into the same arguments, checked on paper and
// then by a real child (under Wine, its C runtime's own splitting), and the
// pipes, the end and the exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "process/process_end.h"
#include "process/program.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

struct Ran {
    bool started;
    std::string output, errors;
    int status;
};

std::string plain(const std::string& text) { // a Windows child writes "\r\n"
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

void collect(void* context, bool errors, const char* data, long size) {
    Ran* ran = static_cast<Ran*>(context);
    (errors ? ran->errors : ran->output).append(data, static_cast<size_t>(size));
}

// Reads it to its end and releases it.
Ran finish(PipedProgram& child, int drain_ms = 2000) {
    Ran ran{true, "", "", 0};
    read_piped_program(child, drain_ms, collect, &ran);
    ran.output = plain(ran.output);
    ran.errors = plain(ran.errors);
    ran.status = release_program(child);
    return ran;
}

Ran run_child(std::vector<std::string> arguments) {
    std::vector<const char*> argv{PROGRAM_CHILD};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    PipedProgram child;
    if (!start_piped_program(PROGRAM_CHILD, argv.data(), &child)) return {false, "", "", -1};
    return finish(child);
}

// Whether the process of that id has ended, within ten seconds.
bool ended_soon(unsigned long id) {
    for (int i = 0; i < 1000; i++) {
#ifdef _WIN32
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
        if (!process) return true;
        bool ended = WaitForSingleObject(process, 10) == WAIT_OBJECT_0;
        CloseHandle(process);
        if (ended) return true;
#else
        // Gone, or a zombie that no one reaps here.
        std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = all.rfind(')');
        if (close == std::string::npos || all.compare(close + 2, 1, "Z") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
    }
    return false;
}

// One argument as the program gets it, and as it must stand in a Windows command line. The table
// serves twice: compared as text, and sent through a real child.
struct Quoting {
    const char* description;
    const char* argument;
    const char* quoted;
};

// Backslashes are special only before a quote. There they are doubled, and one more escapes the
// quote: one backslash and a quote become three backslashes and a quote. Before the closing quote
// they are doubled only, so two become four.
const Quoting quoting[] = {
    {"a plain word stays as it is", "abc", "abc"},
    {"an empty argument is a pair of quotes", "", "\"\""},
    {"a blank asks for quotes", "Lost Valley", "\"Lost Valley\""},
    {"so does a tab", "a\tb", "\"a\tb\""},
    {"a quote is escaped", "a\"b", "\"a\\\"b\""},
    {"backslashes inside a word stand for themselves", "C:\\Games\\x", "C:\\Games\\x"},
    {"backslashes before a quote are doubled, and one more", "a\\\"b", "\"a\\\\\\\"b\""},
    {"a folder's last backslash is doubled before the closing quote", "C:\\My Games\\Spring\\",
     "\"C:\\My Games\\Spring\\\\\""},
    {"two at the end become four", "x y\\\\", "\"x y\\\\\\\\\""},
    {"a second option inside a name stays inside it", "x\" --filesystem-writepath C:\\evil",
     "\"x\\\" --filesystem-writepath C:\\evil\""},
    {"a leading dash is not the quoting's business", "-x", "-x"},
};

TEST(WindowsCommandLine, QuotesEachArgumentByTheRuntimesRules) {
    for (const Quoting& q : quoting) {
        const char* argv[] = {"p.exe", q.argument, nullptr};
        // The program name stands in quotes even without a blank in it.
        EXPECT_EQ(windows_command_line(argv), std::string("\"p.exe\" ") + q.quoted)
            << q.description;
    }
}

// In the program name backslashes are never doubled, since the runtime reads it simply up to the
// next quote. The folder after it ends in a backslash and needs the doubling, or its closing quote
// would be taken as part of the name.
TEST(WindowsCommandLine, TheProgramNameIsQuotedAsARuntimeReadsIt) {
    const char* argv[] = {"C:\\Program Files\\Spring\\pr-downloader.exe",
                          "--filesystem-writepath",
                          "C:\\Users\\me\\Documents\\My Games\\Spring\\",
                          "--download-map",
                          "Lost Valley",
                          nullptr};
    EXPECT_EQ(windows_command_line(argv),
              "\"C:\\Program Files\\Spring\\pr-downloader.exe\" --filesystem-writepath "
              "\"C:\\Users\\me\\Documents\\My Games\\Spring\\\\\" --download-map \"Lost Valley\"");
}

TEST(PipedProgram, EachArgumentArrivesWholeAndAlone) {
    for (const Quoting& q : quoting) {
        if (q.argument[0] == '-') continue; // fine as an argument, but not a case of quoting
        Ran ran = run_child({"argv", q.argument});
        ASSERT_TRUE(ran.started) << PROGRAM_CHILD;
        // An argument split at a blank would show as a line "3:", and a lost empty one as a
        // missing "2:".
        EXPECT_EQ(ran.output,
                  std::string("0:") + PROGRAM_CHILD + "\n1:argv\n2:" + q.argument + "\n")
            << q.description;
        EXPECT_EQ(ran.errors, "stderr\n") << q.description;
    }
}

TEST(PipedProgram, OutputAndErrorsComeApartAndTheStatusIsKept) {
    Ran ran = run_child({"status", "3"});
    ASSERT_TRUE(ran.started);
    EXPECT_EQ(ran.output, "out\n");
    EXPECT_EQ(ran.errors, "err\n");
    // 3 rather than 1, so a mere "it failed" would not pass for the real status.
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(run_child({"status", "0"}).status, 0);
}

TEST(PipedProgram, ItsStandardInputIsEmpty) {
    Ran ran = run_child({"stdin"});
    ASSERT_TRUE(ran.started);
    EXPECT_EQ(ran.output, "0\n");
}

TEST(PipedProgram, EndingItEndsItAndWhatItStarted) {
    const char* argv[] = {PROGRAM_CHILD, "tree", nullptr};
    PipedProgram child;
    ASSERT_TRUE(start_piped_program(PROGRAM_CHILD, argv, &child));
    // Once it has said its holder, it and the holder wait for a minute.
    struct Said {
        std::string output;
        PipedProgram* child;
    } said{"", &child};
    read_piped_program(
        child, 2000,
        [](void* context, bool errors, const char* data, long size) {
            auto s = static_cast<Said*>(context);
            if (errors) return;
            s->output.append(data, static_cast<size_t>(size));
            if (s->output.find('\n') != std::string::npos) end_program(*s->child);
        },
        &said);
    end_program(child); // a late Cancel, before the release, ends nothing else
    EXPECT_NE(release_program(child), 0);
    unsigned long holder = std::stoul(said.output.substr(said.output.find(' ') + 1));
    EXPECT_TRUE(ended_soon(holder)) << "the program it started ended with it";
}

TEST(PipedProgram, ItsEndIsItsOwnNotThatOfAChildHoldingItsPipes) {
    const char* argv[] = {PROGRAM_CHILD, "orphan", nullptr};
    PipedProgram child;
    ASSERT_TRUE(start_piped_program(PROGRAM_CHILD, argv, &child));
    auto started = std::chrono::steady_clock::now();
    Ran ran = finish(child, 300);
    // The holder keeps the pipes for a minute: a reader that waited for them
    // would be here a minute later, a bound that a loaded machine keeps.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(ran.status, 0);
    ASSERT_EQ(ran.output.rfind("holder ", 0), 0u) << ran.output << ": what it wrote is read";
    EXPECT_TRUE(ended_soon(std::stoul(ran.output.substr(7)))) << "its child ended at the release";
}

TEST(PipedProgram, ItInheritsNothingButItsPipes) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE event = CreateEventA(&inherit, TRUE, TRUE, nullptr); // signalled
    ASSERT_NE(event, nullptr);
    std::string value = std::to_string(reinterpret_cast<intptr_t>(event));
#else
    int fd = open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(fd, 0);
    std::string value = std::to_string(fd);
#endif
    Ran ran = run_child({"inherited", value});
    ASSERT_TRUE(ran.started);
    EXPECT_EQ(ran.output, "not inherited\n");
    // The child's check itself: a program started by other means that
    // inherits everything sees it.
#ifdef _WIN32
    std::string line = "\"" PROGRAM_CHILD "\" inherited " + value;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    HANDLE out_read, out_write;
    ASSERT_TRUE(CreatePipe(&out_read, &out_write, &attributes, 0));
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    ASSERT_TRUE(CreateProcessA(PROGRAM_CHILD, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &info));
    CloseHandle(out_write);
    std::string text;
    char buffer[256];
    DWORD n;
    while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
    CloseHandle(out_read);
    EXPECT_EQ(plain(text), "inherited\n");
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    CloseHandle(event);
#else
    close(fd);
#endif
}

// The start itself must report the missing program, not a child that ends with an error: run_child
// relies on this to tell the two apart.
TEST(PipedProgram, AProgramThatIsNotThereIsNotStarted) {
    const char* argv[] = {"no-such-program", nullptr};
    PipedProgram child;
#ifdef _WIN32
    EXPECT_FALSE(start_piped_program("Z:\\no\\such\\program.exe", argv, &child));
#else
    EXPECT_FALSE(start_piped_program("/no/such/program", argv, &child));
#endif
}

TEST(PipedProgram, ANameBeyondAsciiArrivesAsItIs) {
    for (const char* name :
         {"\u201cCurly\u201d \u2018quotes\u2019", "Caf\u00e9", "\U0001F5FA map", "\u5730\u56f3"}) {
        Ran ran = run_child({"wide", name});
        ASSERT_TRUE(ran.started);
        EXPECT_EQ(ran.output, std::string("0:") + PROGRAM_CHILD + "\n1:wide\n2:" + name + "\n");
    }
}

TEST(PipedProgram, ACommandLineIsPassedWholeOrNotAtAll) {
    // The program's name in quotes, a blank, "wide", a blank: the rest is the argument's.
    std::string path = PROGRAM_CHILD;
    size_t room = COMMAND_LINE_LIMIT - (path.size() + 2) - 1 - 4 - 1;
    std::string fits(room, 'm'), too_long(room + 1, 'm');
    const char* argv_fits[] = {PROGRAM_CHILD, "wide", fits.c_str(), nullptr};
    const char* argv_long[] = {PROGRAM_CHILD, "wide", too_long.c_str(), nullptr};
    EXPECT_TRUE(command_line_fits(argv_fits));
    EXPECT_FALSE(command_line_fits(argv_long));
    // Counted as UTF-16: three bytes of one character count once, four bytes twice.
    std::string wide_fits, surrogates;
    for (size_t i = 0; i < room; i++) wide_fits += "\u5730";
    const char* argv_wide[] = {PROGRAM_CHILD, "wide", wide_fits.c_str(), nullptr};
    EXPECT_TRUE(command_line_fits(argv_wide));
    for (size_t i = 0; i < room / 2 + 1; i++) surrogates += "\U0001F5FA";
    const char* argv_pairs[] = {PROGRAM_CHILD, "wide", surrogates.c_str(), nullptr};
    EXPECT_FALSE(command_line_fits(argv_pairs));

    Ran ran = run_child({"wide", fits});
    ASSERT_TRUE(ran.started);
    EXPECT_EQ(ran.output, std::string("0:") + PROGRAM_CHILD + "\n1:wide\n2:" + fits + "\n");
    PipedProgram child;
    EXPECT_FALSE(start_piped_program(PROGRAM_CHILD, argv_long, &child));
}

#ifdef _WIN32
// Windows runs a batch file through cmd, which reads "&" and "|" in an
// argument without a blank as its own: only a .exe is started.
TEST(PipedProgram, ABatchFileIsNeverStarted) {
    struct Case {
        const char* path;
        bool refused;
    } cases[] = {
        {"C:\\Games\\pr-downloader.exe", false},
        {"C:\\Games\\PR-DOWNLOADER.EXE", false},
        {"wrapper.bat", true},
        {"wrapper.BaT", true},
        {"wrapper.cmd", true},
        {"wrapper.CMD", true},
        {"pr-downloader", true},
        {"wrapper.bat.", true},
        {"wrapper.exe ", true},
        {"wrapper.com", true},
        {"wrapper.exe.bat", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(piped_program_refusal(c.path) != nullptr, c.refused) << c.path;

    namespace fs = std::filesystem;
    fs::path folder =
        fs::temp_directory_path() / ("tobrakin-batch-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    for (const char* name : {"wrapper.bat", "WRAPPER.CMD"}) {
        fs::path batch = folder / name;
        std::ofstream(batch) << "@echo off\r\necho %*\r\n";
        std::string path = batch.string();
        const char* argv[] = {path.c_str(), "x&echo,INJECTED>pwned.txt", "z|echo,PIPED>piped.txt",
                              nullptr};
        PipedProgram child;
        SetCurrentDirectoryA(folder.string().c_str());
        bool started = start_piped_program(path.c_str(), argv, &child);
        if (started) finish(child);
        EXPECT_FALSE(started) << name;
        EXPECT_FALSE(fs::exists(folder / "pwned.txt")) << name;
        EXPECT_FALSE(fs::exists(folder / "piped.txt")) << name;
    }
    SetCurrentDirectoryA(fs::temp_directory_path().string().c_str());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
#endif

#ifndef _WIN32
// Never returns: once its tree runs, the process ends as the client does.
TEST(PipedProgram, DISABLED_TheClientEndsWhileATreeRuns) {
    const char* argv[] = {PROGRAM_CHILD, "tree", nullptr};
    PipedProgram child;
    ASSERT_TRUE(start_piped_program(PROGRAM_CHILD, argv, &child));
    struct Said {
        std::string output;
        pid_t child;
    } said{"", static_cast<pid_t>(child.program)};
    read_piped_program(
        child, 2000,
        [](void* context, bool errors, const char* data, long size) {
            auto s = static_cast<Said*>(context);
            if (errors) return;
            s->output.append(data, static_cast<size_t>(size));
            if (s->output.find('\n') == std::string::npos) return;
            std::ofstream(getenv("TOBRAKIN_TREE_FILE"))
                << s->child << " " << s->output.substr(s->output.find(' ') + 1);
            end_process(0);
        },
        &said);
}

TEST(PipedProgram, ItsTreeEndsWithTheClient) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string file = testing::TempDir() + "tobrakin-tree-" + std::to_string(getpid());
    setenv("TOBRAKIN_TREE_FILE", file.c_str(), 1);
    char also[] = "--gtest_also_run_disabled_tests";
    char filter[] = "--gtest_filter=PipedProgram.DISABLED_TheClientEndsWhileATreeRuns";
    char* args[] = {self, also, filter, nullptr};
    pid_t client;
    ASSERT_EQ(posix_spawn(&client, self, nullptr, nullptr, args, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    unsetenv("TOBRAKIN_TREE_FILE");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    unsigned long child = 0, holder = 0;
    std::ifstream(file) >> child >> holder;
    unlink(file.c_str());
    ASSERT_NE(child, 0u);
    ASSERT_NE(holder, 0u);
    EXPECT_TRUE(ended_soon(child)) << "the program outlived the client";
    EXPECT_TRUE(ended_soon(holder)) << "what it started outlived the client";
}
#endif

} // namespace
