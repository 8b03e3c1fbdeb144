// Stand-in for the engine's downloader "pr-downloader": takes the real one's
// options (--filesystem-writepath DIR, then --download-map NAME or
// --download-game NAME), talks as it does (progress lines ended by "\r" on
// standard output, "[Error] file:line:function():text" on standard error) and
// installs what its catalogue has into DIR, a folder of the stand-in content
// library, so that the library lists it once it is read again.
//
// Beside this program:
//   downloader_catalogue/      what it can install: an index in the format of
//                              tools/content/index.txt, and the maps' minimaps
//   downloader_record.txt      appended for every start: "args=<argc>", then
//                              "argv[<i>]=<argument>" each, (Windows)
//                              "cmdline=<command line>", then "end"; on
//                              Windows the wide ones, in UTF-8, so that a
//                              test sees what the downloader was given
//   downloader_mode.txt        when present, its first word decides the run:
//     quick (also without the file)  five progress steps, then the install
//     slow   twenty steps 100 ms apart
//     exit2  as quick, but ends with status 2, as the real one does after
//            some complete downloads
//     fail   progress to 40%, two error lines, nothing installed, status 1
//     hang   progress to 60%, then waits to be ended (two minutes at most)
//     flood  as quick, but first 60 MB of standard output without a line's
//            end and 40,000 error lines of a kilobyte each ("flood <i> ...")
//     orphan as quick, but first starts a copy of itself (mode "held") that
//            keeps its standard output and error open for two minutes, and
//            writes its process id into downloader_orphan.txt
// A name the catalogue lacks gets the real one's answer: an error line and
// status 1. The install copies a map's minimap first and appends the index
// line last, so that a run ended midway leaves nothing the library lists.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/stand_in/self_copy.h"

namespace {

#ifdef _WIN32
constexpr char separator = '\\';
#else
constexpr char separator = '/';
#endif

std::string own_folder() {
    char path[4096] = "";
#ifdef _WIN32
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return ".";
#else
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
#endif
    std::string full = path;
    std::size_t cut = full.find_last_of("\\/");
    return cut == std::string::npos ? "." : full.substr(0, cut);
}

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + name;
    return dir + separator + name;
}

bool read_file(const std::string& path, std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    return true;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The real one's progress line: "[Progress]  40% [============                  ] 400/1000 \r".
void progress(long done, long total) {
    int percent = total ? static_cast<int>((done * 100 + total / 2) / total) : 0;
    int bar = percent * 30 / 100;
    std::printf("[Progress] %3d%% [%s%s] %ld/%ld \r", percent, std::string(bar, '=').c_str(),
                std::string(30 - bar, ' ').c_str(), done, total);
    std::fflush(stdout);
}

void error_line(const char* function, const std::string& text) {
    std::fprintf(stderr, "[Error] ./tools/downloader_stub/downloader_stub.cpp:%d:%s():%s\n",
                 __LINE__, function, text.c_str());
    std::fflush(stderr);
}

// The catalogue's index line for a map or a game of that name, and its
// minimap file for a map.
bool find_in_catalogue(const std::string& catalogue, const char* kind, const std::string& name,
                       std::string& line, std::string& file) {
    std::string index;
    if (!read_file(join(catalogue, "index.txt"), index)) return false;
    std::size_t start = 0;
    while (start < index.size()) {
        std::size_t end = index.find('\n', start);
        if (end == std::string::npos) end = index.size();
        std::string l = index.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        start = end + 1;
        std::size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        if (l.compare(0, t1, kind) != 0 || l.substr(t1 + 1, t2 - t1 - 1) != name) continue;
        line = l;
        std::size_t t3 = l.find('\t', t2 + 1), t4 = l.find('\t', t3 + 1);
        if (t3 != std::string::npos)
            file = l.substr(t3 + 1, t4 == std::string::npos ? std::string::npos : t4 - t3 - 1);
        return true;
    }
    return false;
}

bool install(const std::string& catalogue, const std::string& write_path, bool map,
             const std::string& line, const std::string& file) {
    if (map) {
        std::string picture;
        if (!read_file(join(join(catalogue, "maps"), file), picture)) return false;
        std::string maps = join(write_path, "maps");
#ifdef _WIN32
        CreateDirectoryA(maps.c_str(), nullptr);
#else
        mkdir(maps.c_str(), 0755);
#endif
        std::FILE* f = std::fopen(join(maps, file).c_str(), "wb");
        if (!f) return false;
        std::fwrite(picture.data(), 1, picture.size(), f);
        std::fclose(f);
    }
    std::FILE* index = std::fopen(join(write_path, "index.txt").c_str(), "ab");
    if (!index) return false;
    std::fprintf(index, "\n%s\n", line.c_str());
    std::fclose(index);
    return true;
}

#ifdef _WIN32
// The arguments as Windows gave them, wide, in UTF-8: what the narrow argv
// holds has been through the ANSI code page.
std::vector<std::string> arguments(int, char**) {
    int argc = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> all;
    for (int i = 0; i < argc; i++) all.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return all;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }
#endif

void record(const std::string& folder, const std::vector<std::string>& args) {
    std::FILE* f = std::fopen(join(folder, "downloader_record.txt").c_str(), "ab");
    if (!f) return;
    std::fprintf(f, "args=%d\n", static_cast<int>(args.size()));
    for (std::size_t i = 0; i < args.size(); i++)
        std::fprintf(f, "argv[%d]=%s\n", static_cast<int>(i), args[i].c_str());
#ifdef _WIN32
    std::fprintf(f, "cmdline=%s\n", utf8_of(GetCommandLineW()).c_str());
#endif
    std::fputs("end\n", f);
    std::fclose(f);
}

// A child that holds the pipes this one was given, and outlives it.
void leave_a_child(const std::string& folder, char** argv) {
    unsigned long id = start_self_copy(argv, "held");
    if (id == 0) return;
    std::FILE* f = std::fopen(join(folder, "downloader_orphan.txt").c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "%lu\n", id);
    std::fclose(f);
}

// A downloader gone wrong: more than anyone reads, on both pipes at once.
void flood() {
    std::thread errors([] {
        std::string line;
        for (int i = 0; i < 40000; i++) {
            line = "[Error] f.cpp:1:g():flood " + std::to_string(i) + " ";
            line.resize(1023, 'e');
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    });
    std::string bar(64 * 1024, '=');
    for (int i = 0; i < 60 * 16; i++) std::fwrite(bar.data(), 1, bar.size(), stdout);
    std::fputs("\r", stdout);
    errors.join();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "held") == 0) {
        for (int waited = 0; waited < 120000; waited += 100) pause_ms(100);
        return 0;
    }
    std::string folder = own_folder();
    std::vector<std::string> args = arguments(argc, argv);
    record(folder, args);
    std::string mode = "quick", mode_text;
    if (read_file(join(folder, "downloader_mode.txt"), mode_text)) {
        std::size_t end = mode_text.find_first_of(" \t\r\n");
        mode = mode_text.substr(0, end);
    }

    std::string write_path, name;
    bool map = false, asked = false;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        const std::string& option = args[i];
        if (option == "--filesystem-writepath") {
            write_path = args[i + 1];
        } else if (option == "--download-map" || option == "--download-game") {
            map = option == "--download-map";
            name = args[i + 1];
            asked = true;
        } else {
            error_line("main", "unknown option " + option);
            return 1;
        }
    }
    if (mode == "orphan") leave_a_child(folder, argv);
    if (mode == "flood") flood();
    std::printf("pr-downloader stand-in\n");
    if (!asked || write_path.empty()) {
        error_line("main", "nothing to download");
        return 1;
    }

    std::string catalogue = join(folder, "downloader_catalogue"), line, file;
    if (!find_in_catalogue(catalogue, map ? "map" : "mod", name, line, file)) {
        error_line("main", std::string(map ? "No map found for " : "No game found for ") + name);
        error_line("main", "Error occurred while downloading: 1");
        return 1;
    }

    const long total = 131072;
    int steps = mode == "slow" ? 20 : 5;
    int stop = mode == "fail" ? 40 : mode == "hang" ? 60 : 100;
    progress(0, 0);
    for (int s = 1; s <= steps && s * 100 / steps <= stop; s++) {
        pause_ms(mode == "slow" ? 100 : 10);
        progress(total * s / steps, total);
    }
    if (mode == "hang") {
        for (int waited = 0; waited < 120000; waited += 100) pause_ms(100);
        return 1;
    }
    if (mode == "fail") {
        error_line("processMessages",
                   "CURL error(1:56): Failure when receiving data from the peer");
        error_line("main", "Error occurred while downloading: 1");
        return 1;
    }
    if (!install(catalogue, write_path, map, line, file)) {
        error_line("main", "cannot write into " + write_path);
        return 1;
    }
    std::printf("[Info] ./tools/downloader_stub/downloader_stub.cpp:%d:main():Download complete!\n",
                __LINE__);
    return mode == "exit2" ? 2 : 0;
}
