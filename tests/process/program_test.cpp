// Programs started through pipes, as the downloader is: the command line the
// Windows C runtime splits back into the same arguments, checked on paper and
// then by a real child (under Wine, its C runtime's own splitting), and the
// pipes, the end and the exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process/program.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Reads until the pipe ends or fails, which look the same here, and closes it, so the caller must
// not use the pipe again. It waits as long as anybody holds the writing end open.
std::string read_all(pipe_handle pipe) {
    std::string text;
    char buffer[256];
    for (long n; (n = read_pipe(pipe, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close_pipe(pipe);
    std::string plain; // a Windows child writes "\r\n"
    for (char c : text)
        if (c != '\r') plain += c;
    return plain;
}

struct Ran {
    bool started;
    std::string output, errors;
    int status;
};

// The program's own path goes first as argument 0, as a program expects. The pointers reach into
// the arguments parameter, which lives until the child has been started and released.
Ran run_child(std::vector<std::string> arguments) {
    std::vector<const char*> argv{PROGRAM_CHILD};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    PipedProgram child;
    if (!start_piped_program(PROGRAM_CHILD, argv.data(), &child)) return {false, "", "", -1};
    // Braces are evaluated from left to right, so the output is read to its end before the errors.
    // This suits children that write only a little to their errors.
    Ran ran{true, read_all(child.output), read_all(child.errors), 0};
    wait_program_end(child.program);
    // The status is there once the program has ended, so the wait comes first; after the release
    // the handle is done with.
    ran.status = release_program(child.program);
    return ran;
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

TEST(PipedProgram, EndingItClosesItsPipes) {
    const char* argv[] = {PROGRAM_CHILD, "hang", nullptr};
    PipedProgram child;
    ASSERT_TRUE(start_piped_program(PROGRAM_CHILD, argv, &child));
    char buffer[64];
    // Waits for the child's first words, so it is surely running when it is ended.
    long n = read_pipe(child.output, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0).substr(0, 7), "waiting");
    end_program(child.program);
    // Were another copy of the writing end still open somewhere, this read would never come back.
    EXPECT_EQ(read_all(child.output), "") << "its standard output ends with it";
    EXPECT_EQ(read_all(child.errors), "");
    wait_program_end(child.program);
    end_program(child.program); // a late Cancel, before the release, ends nothing else
    // A program that was ended must not look like one that finished well.
    EXPECT_NE(release_program(child.program), 0);
}

TEST(PipedProgram, ItInheritsNothingButItsPipes) {
#ifdef _WIN32
    // Marked as inheritable, so only the way the program is started can keep it from the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE event = CreateEventA(&inherit, TRUE, TRUE, nullptr); // signalled
    ASSERT_NE(event, nullptr);
    std::string value = std::to_string(reinterpret_cast<intptr_t>(event));
#else
    int fd = open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(fd, 0);
    // An inherited descriptor or handle has the same number in the child, so the number is all the
    // child needs to look for it.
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
    // The TRUE hands on every inheritable handle, the event among them, so here the child must
    // find it.
    ASSERT_TRUE(CreateProcessA(PROGRAM_CHILD, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &info));
    // Our own copy of the writing end must go first, or the read below would wait for ever.
    CloseHandle(out_write);
    // This closes the reading end too, so it is not closed again below.
    EXPECT_EQ(read_all(reinterpret_cast<pipe_handle>(out_read)), "inherited\n");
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

} // namespace
