// Stand-in for the engine "spring.exe": appends to spring_record.txt in its
// working directory how it was started and the script it was given, then
// exits, or, while a file "spring_hold" lies in that directory, keeps running
// as a game does. Tests read the record to see what the lobby client launched.
//
// One block per start, lines ending in "\n":
//   cmdline=<command line>
//   cwd=<working directory>
//   exe=<path of this executable>
//   args=<argc>
//   argv[<i>]=<argument>            (one line per argument)
//   script_bytes=<size of the script file, -1 when it cannot be read>
//   script=
//   <the script file's bytes, unchanged, plus "\n" when they do not end in one>
//   end

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The script's bytes, or false when the file cannot be read.
bool read_file(const char* name, std::string& bytes) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    char cwd[MAX_PATH * 4] = "";
    DWORD cwd_length = GetCurrentDirectoryA(sizeof cwd, cwd);
    if (cwd_length >= sizeof cwd) cwd[0] = '\0';
    char exe[MAX_PATH * 4] = "";
    DWORD exe_length = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (exe_length >= sizeof exe) exe[0] = '\0';

    std::string script;
    bool have_script = argc > 1 && read_file(argv[1], script);

    // Binary mode: the script's own line ends reach the record unchanged.
    std::FILE* record = std::fopen("spring_record.txt", "ab");
    if (!record) return 0;
    std::fprintf(record, "cmdline=%s\ncwd=%s\nexe=%s\nargs=%d\n", GetCommandLineA(), cwd, exe,
                 argc);
    for (int i = 0; i < argc; ++i) std::fprintf(record, "argv[%d]=%s\n", i, argv[i]);
    std::fprintf(record, "script_bytes=%ld\nscript=\n",
                 have_script ? static_cast<long>(script.size()) : -1L);
    std::fwrite(script.data(), 1, script.size(), record);
    if (!script.empty() && script.back() != '\n') std::fputc('\n', record);
    std::fputs("end\n", record);
    std::fclose(record);
    while (GetFileAttributesA("spring_hold") != INVALID_FILE_ATTRIBUTES) Sleep(20);
    return 0;
}
