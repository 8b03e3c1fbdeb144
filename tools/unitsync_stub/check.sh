#!/bin/sh
# Self-check of the stand-in content library and the stand-in engine.
#
# Builds unitsync.dll and spring.exe for i686 and x86_64 with the cross
# compilers, and libunitsync_stub.so natively (with sanitizers); generates the
# test content; then runs a small checking program against each build (the
# Windows ones under Wine) that loads the library by name, resolves the
# eleven functions and the optional ones, and checks checksums, minimap pixels, the side sequence,
# the call trace and (Windows) the record spring.exe writes.
#
# Usage: tools/unitsync_stub/check.sh   Prints PASS or FAIL; non-zero on failure.

set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/tobrakin-stub-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

export WINEPREFIX="${WINEPREFIX:-/tmp/tobrakin-stub-check-wine}"
export WINEDEBUG=-all

flags="-std=c++20 -O2 -Wall -Wextra -Werror"
win_link="-static -static-libgcc -static-libstdc++"
failed=0

python3 "$root/tools/content/make_content.py" "$work/content"

# A second folder for the TOBRAKIN_CONTENT override: CRLF line ends, a map
# whose minimap is missing, one whose file is short, mods without sides, and
# malformed lines that must be skipped.
mkdir -p "$work/alt_content/maps"
printf '# other content\r\nmap\tOnly Map\t42\tonly.mm\r\nmap\tLost Map\t7\tmissing.mm\r\n' \
    >"$work/alt_content/index.txt"
printf 'map\tShort Map\t8\tshort.mm\r\nmod\tBare Mod\t5\tbare.sdz\r\n' >>"$work/alt_content/index.txt"
printf 'mod\tEmpty Sides\t4294967295\tempty.sdz\t\r\nmap\tbroken\r\nnonsense\r\n' \
    >>"$work/alt_content/index.txt"
printf 'mod\tLast Mod\t9\tlast.sdz\tOne' >>"$work/alt_content/index.txt"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 512)' \
    >"$work/alt_content/maps/only.mm"
head -c 100 "$work/alt_content/maps/only.mm" >"$work/alt_content/maps/short.mm"

cat >"$work/check.cpp" <<'EOF'
// Throw-away checker for the stand-in content library and engine.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#define WINAPI
#endif

static int failures;
#define CHECK(e)                                                                   \
    do {                                                                           \
        if (!(e)) {                                                                \
            std::printf("check.cpp:%d: failed: %s\n", __LINE__, #e);               \
            ++failures;                                                            \
        }                                                                          \
    } while (0)
#define CHECK_STR(a, b) CHECK(std::string(a) == std::string(b))

typedef int(WINAPI* InitFn)(bool, int);
typedef unsigned int(WINAPI* ChecksumFn)(const char*);
typedef unsigned short*(WINAPI* MinimapFn)(const char*, int);
typedef int(WINAPI* CountFn)();
typedef int(WINAPI* IndexFn)(const char*);
typedef int(WINAPI* IntIntFn)(int);
typedef const char*(WINAPI* NameFn)(int);
typedef void(WINAPI* AddFn)(const char*);
typedef void(WINAPI* UnInitFn)();
typedef const char*(WINAPI* TextFn)();

static const char* const names[] = {
    "AddAllArchives", "GetFullUnitName", "GetInfoKey", "GetInfoType", "GetInfoValueString",
    "GetMapChecksum", "GetMapChecksumFromName", "GetMapCount", "GetMapName", "GetMapOptionCount",
    "GetMinimap", "GetModOptionCount", "GetOptionBoolDef", "GetOptionKey", "GetOptionListCount",
    "GetOptionListDef", "GetOptionListItemKey", "GetOptionListItemName", "GetOptionName",
    "GetOptionNumberDef", "GetOptionNumberMax", "GetOptionNumberMin", "GetOptionType",
    "GetPrimaryModArchive", "GetPrimaryModArchiveCount", "GetPrimaryModChecksum",
    "GetPrimaryModChecksumFromName", "GetPrimaryModCount", "GetPrimaryModIndex",
    "GetPrimaryModInfoCount", "GetSideCount", "GetSideName", "GetSkirmishAICount",
    "GetSkirmishAIInfoCount", "GetSpringVersion", "GetUnitCount", "GetUnitName",
    "GetWritableDataDirectory", "Init", "ProcessUnits", "UnInit"};

static InitFn Init;
static ChecksumFn GetMapChecksumFromName, GetPrimaryModChecksumFromName;
static MinimapFn GetMinimap;
static CountFn GetPrimaryModCount, GetSideCount;
static IndexFn GetPrimaryModIndex;
static IntIntFn GetPrimaryModArchiveCount;
static NameFn GetPrimaryModArchive, GetSideName;
static AddFn AddAllArchives;
static UnInitFn UnInit;
static TextFn GetWritableDataDirectory, GetSpringVersion;

static std::string cwd() {
    char buf[4096];
#ifdef _WIN32
    GetCurrentDirectoryA(sizeof buf, buf);
#else
    if (!getcwd(buf, sizeof buf)) buf[0] = 0;
#endif
    return buf;
}
static const char sep =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

static void set_env(const char* name, const std::string* value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
#else
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
#endif
}

static std::string read_file(const std::string& path) {
    std::string s;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[4096];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        std::fclose(f);
    }
    return s;
}

#if defined(_WIN32) && defined(__i386__)
// Calls fn with two stack arguments and returns how far ESP moved: a
// __stdcall callee of n arguments pops 4n bytes itself, a cdecl one none.
asm(".text\n.globl _esp_probe\n_esp_probe:\n"
    "  pushl %ebp\n  movl %esp, %ebp\n  pushl %esi\n  pushl %edi\n  pushl %ebx\n"
    "  movl %esp, %esi\n"
    "  pushl 16(%ebp)\n  pushl 12(%ebp)\n  call *8(%ebp)\n"
    "  movl %esp, %eax\n  subl %esi, %eax\n"
    "  movl %esi, %esp\n  popl %ebx\n  popl %edi\n  popl %esi\n  popl %ebp\n  ret\n");
extern "C" int esp_probe(const void* fn, intptr_t a, intptr_t b);
#endif

static void check_library() {
    std::string dir = cwd();
#ifdef _WIN32
    HMODULE lib = LoadLibraryA("unitsync.dll");
    CHECK(lib != nullptr);
    if (!lib) return;
    auto sym = [&](const char* n) { return reinterpret_cast<void*>(GetProcAddress(lib, n)); };
    // Exactly the eleven names, undecorated.
    auto base = reinterpret_cast<const unsigned char*>(lib);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    auto name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported.push_back(reinterpret_cast<const char*>(base + name_rvas[i]));
    std::sort(exported.begin(), exported.end());
    CHECK(exported == std::vector<std::string>(std::begin(names), std::end(names)));
    CHECK(sym("Init@8") == nullptr && sym("_Init@8") == nullptr);
#else
    std::string path = dir + "/libunitsync_stub.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    CHECK(lib != nullptr);
    if (!lib) return;
    auto sym = [&](const char* n) { return dlsym(lib, n); };
#endif
    for (const char* n : names) {
        if (!sym(n)) std::printf("missing export %s\n", n);
        CHECK(sym(n) != nullptr);
    }
    Init = reinterpret_cast<InitFn>(sym("Init"));
    GetMapChecksumFromName = reinterpret_cast<ChecksumFn>(sym("GetMapChecksumFromName"));
    GetPrimaryModChecksumFromName =
        reinterpret_cast<ChecksumFn>(sym("GetPrimaryModChecksumFromName"));
    GetMinimap = reinterpret_cast<MinimapFn>(sym("GetMinimap"));
    GetPrimaryModCount = reinterpret_cast<CountFn>(sym("GetPrimaryModCount"));
    GetPrimaryModIndex = reinterpret_cast<IndexFn>(sym("GetPrimaryModIndex"));
    GetPrimaryModArchiveCount = reinterpret_cast<IntIntFn>(sym("GetPrimaryModArchiveCount"));
    GetPrimaryModArchive = reinterpret_cast<NameFn>(sym("GetPrimaryModArchive"));
    AddAllArchives = reinterpret_cast<AddFn>(sym("AddAllArchives"));
    GetSideCount = reinterpret_cast<CountFn>(sym("GetSideCount"));
    GetSideName = reinterpret_cast<NameFn>(sym("GetSideName"));
    UnInit = reinterpret_cast<UnInitFn>(sym("UnInit"));
    GetWritableDataDirectory = reinterpret_cast<TextFn>(sym("GetWritableDataDirectory"));
    GetSpringVersion = reinterpret_cast<TextFn>(sym("GetSpringVersion"));
    auto GetMapCount = reinterpret_cast<CountFn>(sym("GetMapCount"));
    auto GetMapName = reinterpret_cast<NameFn>(sym("GetMapName"));
    auto GetMapChecksum = reinterpret_cast<IntIntFn>(sym("GetMapChecksum"));
    auto GetPrimaryModChecksum = reinterpret_cast<IntIntFn>(sym("GetPrimaryModChecksum"));
    auto GetPrimaryModInfoCount = reinterpret_cast<IntIntFn>(sym("GetPrimaryModInfoCount"));
    auto GetSkirmishAICount = reinterpret_cast<CountFn>(sym("GetSkirmishAICount"));
    auto GetSkirmishAIInfoCount = reinterpret_cast<IntIntFn>(sym("GetSkirmishAIInfoCount"));
    auto GetInfoKey = reinterpret_cast<NameFn>(sym("GetInfoKey"));
    auto GetInfoValueString = reinterpret_cast<NameFn>(sym("GetInfoValueString"));
    auto GetInfoType = reinterpret_cast<NameFn>(sym("GetInfoType"));
    if (failures) return;

    // Before Init nothing is loaded.
    CHECK(GetPrimaryModCount() == 0);
    CHECK(GetMapChecksumFromName("Glacier Pass") == 0);
    CHECK(GetMinimap("Glacier Pass", 2) == nullptr);

    // Content beside the library.
    CHECK(Init(false, 0) == 1);
    struct { const char* name; unsigned int sum; } map_sums[] = {
        {"Glacier Pass", 305419896u}, {"Red Mesa", 2596069104u}, {"Twin Rivers", 19088743u},
        {"Ash Basin", 4023233417u}, {"glacier pass", 0}, {"Glacier Pass ", 0}, {"", 0},
        {"Iron Tide 1.2", 0}, {nullptr, 0}};
    for (auto& c : map_sums) CHECK(GetMapChecksumFromName(c.name) == c.sum);
    struct { const char* name; unsigned int sum; } mod_sums[] = {
        {"Iron Tide 1.2", 2882400001u}, {"Star Dust 0.9", 1122334455u},
        {"Many Sides 1.0", 77u}, {"Iron Tide", 0}, {"Glacier Pass", 0}, {"", 0}, {nullptr, 0}};
    for (auto& c : mod_sums) CHECK(GetPrimaryModChecksumFromName(c.name) == c.sum);

    // The listing a host chooses from: the index's maps, mods and AIs in order.
    CHECK(GetMapCount() == 4);
    CHECK_STR(GetMapName(1), "Red Mesa");
    CHECK(static_cast<unsigned>(GetMapChecksum(1)) == 2596069104u);
    CHECK_STR(GetMapName(4), "");
    CHECK(static_cast<unsigned>(GetPrimaryModChecksum(0)) == 2882400001u);
    CHECK(GetPrimaryModInfoCount(0) == 2);
    CHECK_STR(GetInfoKey(0), "name");
    CHECK_STR(GetInfoValueString(0), "Iron Tide 1.2");
    CHECK_STR(GetInfoType(1), "string");
    CHECK(GetSkirmishAICount() == 2);
    CHECK(GetSkirmishAIInfoCount(1) == 2);
    CHECK_STR(GetInfoKey(0), "shortName");
    CHECK_STR(GetInfoValueString(0), "Sparring");
    CHECK_STR(GetInfoValueString(1), "2.0");
    CHECK(GetSkirmishAIInfoCount(2) == 0);

    // Minimaps: the file's words, the test blocks in the top-right corner.
    const char* map_files[][2] = {{"Glacier Pass", "glacier_pass.mm"}, {"Red Mesa", "red_mesa.mm"},
                                  {"Twin Rivers", "twin_rivers.mm"}, {"Ash Basin", "ash_basin.mm"}};
    std::vector<std::vector<unsigned short>> pictures;
    for (auto& m : map_files) {
        unsigned short* p = GetMinimap(m[0], 2);
        CHECK(p != nullptr);
        if (!p) continue;
        std::string file = read_file(dir + sep + "content" + sep + "maps" + sep + m[1]);
        CHECK(file.size() == 131072);
        bool same = file.size() == 131072;
        for (int i = 0; same && i < 65536; ++i)
            same = p[i] == (static_cast<unsigned char>(file[2 * i]) |
                            static_cast<unsigned char>(file[2 * i + 1]) << 8);
        CHECK(same);
        const struct { int x; unsigned short word; } blocks[] = {
            {232, 0xFFFF}, {236, 0x0000}, {240, 0xF800}, {244, 0x07E0}, {248, 0x001F}, {252, 0x8D45}};
        for (auto& b : blocks)
            for (int y = 0; y < 4; ++y)
                for (int x = b.x; x < b.x + 4; ++x) CHECK(p[y * 256 + x] == b.word);
        pictures.emplace_back(p, p + 65536);
    }
    for (std::size_t i = 0; i < pictures.size(); ++i)
        for (std::size_t j = i + 1; j < pictures.size(); ++j) CHECK(pictures[i] != pictures[j]);
    for (int mip : {0, 1, 3, -1, 100}) CHECK(GetMinimap("Glacier Pass", mip) == nullptr);
    CHECK(GetMinimap("No Such Map", 2) == nullptr);
    CHECK(GetMinimap(nullptr, 2) == nullptr);

    // The side sequence, for each mod.
    struct { const char* mod; int index; const char* archive; std::vector<std::string> sides; } mods[] = {
        {"Iron Tide 1.2", 0, "irontide-1.2.sdz", {"Vanguard", "Legion"}},
        {"Star Dust 0.9", 1, "stardust-0.9.sdz", {"Solar", "Lunar", "Void"}},
        {"Many Sides 1.0", 2, "manysides-1.0.sdz",
         {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10", "S11", "S12", "S13", "S14",
          "S15", "S16", "S17", "S18"}}};
    for (auto& m : mods) {
        CHECK(Init(false, 0) == 1);
        CHECK(GetSideCount() == 0); // Init forgets the previous selection
        CHECK(GetPrimaryModCount() == 3);
        int index = GetPrimaryModIndex(m.mod);
        CHECK(index == m.index);
        CHECK(GetPrimaryModArchiveCount(index) == 1);
        std::string archive = GetPrimaryModArchive(index);
        CHECK(archive == m.archive);
        AddAllArchives(archive.c_str());
        CHECK(GetSideCount() == static_cast<int>(m.sides.size()));
        for (int i = 0; i < GetSideCount(); ++i) CHECK(GetSideName(i) == m.sides[i]);
        CHECK_STR(GetSideName(GetSideCount()), "");
        CHECK_STR(GetSideName(-1), "");
    }
    // One string buffer, overwritten by the next call.
    const char* first = GetSideName(0);
    const char* second = GetPrimaryModArchive(0);
    CHECK(first == second);
    CHECK_STR(first, "irontide-1.2.sdz");
    // Bad arguments answer "nothing".
    CHECK(GetPrimaryModIndex("Nope") == -1);
    CHECK(GetPrimaryModIndex(nullptr) == -1);
    for (int bad : {-1, 3, 1000000}) {
        CHECK(GetPrimaryModArchiveCount(bad) == 0);
        CHECK_STR(GetPrimaryModArchive(bad), "");
    }
    AddAllArchives("nope.sdz");
    CHECK(GetSideCount() == 0);
    CHECK_STR(GetSideName(0), "");
    AddAllArchives("stardust-0.9.sdz");
    CHECK(GetSideCount() == 3);
    AddAllArchives(nullptr);
    CHECK(GetSideCount() == 0);

#if defined(_WIN32) && defined(__i386__)
    // __stdcall: each callee pops its own arguments.
    struct { const void* fn; int args; } probes[] = {
        {(const void*)Init, 2}, {(const void*)GetMinimap, 2},
        {(const void*)GetMapChecksumFromName, 1}, {(const void*)GetPrimaryModChecksumFromName, 1},
        {(const void*)GetPrimaryModIndex, 1}, {(const void*)GetPrimaryModArchiveCount, 1},
        {(const void*)GetPrimaryModArchive, 1}, {(const void*)AddAllArchives, 1},
        {(const void*)GetSideName, 1}};
    for (auto& p : probes) CHECK(esp_probe(p.fn, 0, 0) == -(8 - 4 * p.args));
#endif

    // The call trace.
    std::string trace_path = dir + sep + "trace.txt";
    std::remove(trace_path.c_str());
    set_env("TOBRAKIN_CONTENT_TRACE", &trace_path);
    Init(false, 0);
    GetPrimaryModCount();
    int index = GetPrimaryModIndex("Star Dust 0.9");
    GetPrimaryModArchiveCount(index);
    AddAllArchives(std::string(GetPrimaryModArchive(index)).c_str());
    for (int i = 0; i < GetSideCount() && i < 16; ++i) GetSideName(i);
    GetMapChecksumFromName("Glacier Pass");
    GetPrimaryModChecksumFromName("Iron Tide 1.2");
    Init(true, 7);
    GetMinimap("Twin Rivers", 2);
    GetMapChecksumFromName(nullptr);
    set_env("TOBRAKIN_CONTENT_TRACE", nullptr);
    GetSideCount();
    CHECK_STR(read_file(trace_path),
              "Init 0 0\nGetPrimaryModCount\nGetPrimaryModIndex Star Dust 0.9\n"
              "GetPrimaryModArchiveCount 1\nGetPrimaryModArchive 1\n"
              "AddAllArchives stardust-0.9.sdz\nGetSideCount\nGetSideName 0\nGetSideCount\n"
              "GetSideName 1\nGetSideCount\nGetSideName 2\nGetSideCount\n"
              "GetMapChecksumFromName Glacier Pass\nGetPrimaryModChecksumFromName Iron Tide 1.2\n"
              "Init 1 7\nGetMinimap Twin Rivers 2\nGetMapChecksumFromName (null)\n");

    // The write folder is the content folder, separator last; the engine's
    // version is the index's; UnInit forgets everything until the next Init.
    CHECK(Init(false, 0) == 1);
    CHECK_STR(GetWritableDataDirectory(), dir + sep + "content" + sep);
    CHECK_STR(GetSpringVersion(), "105.0");
    UnInit();
    CHECK(GetMapChecksumFromName("Glacier Pass") == 0);
    CHECK(GetPrimaryModCount() == 0);
    CHECK_STR(GetSpringVersion(), "");
    CHECK(Init(false, 0) == 1);
    CHECK(GetMapChecksumFromName("Glacier Pass") == 305419896u);

    // TOBRAKIN_CONTENT names another folder; Init reloads.
    std::string alt = dir + sep + "alt_content";
    set_env("TOBRAKIN_CONTENT", &alt);
    CHECK_STR(GetWritableDataDirectory(), alt + sep);
    CHECK(Init(false, 0) == 1);
    CHECK(GetMapChecksumFromName("Glacier Pass") == 0);
    CHECK(GetMapChecksumFromName("Only Map") == 42);
    CHECK(GetMapChecksumFromName("Lost Map") == 7);
    CHECK(GetMapChecksumFromName("Short Map") == 8);
    CHECK(GetMapChecksumFromName("broken") == 0);
    unsigned short* only = GetMinimap("Only Map", 2);
    CHECK(only != nullptr);
    if (only) CHECK(only[0] == 0x0100 && only[1] == 0x0302 && only[65535] == 0xFFFE);
    CHECK(GetMinimap("Lost Map", 2) == nullptr);
    CHECK(GetMinimap("Short Map", 2) == nullptr);
    CHECK(GetPrimaryModCount() == 3);
    CHECK(GetPrimaryModChecksumFromName("Empty Sides") == 4294967295u);
    CHECK(GetPrimaryModChecksumFromName("Last Mod") == 9);
    for (const char* archive : {"bare.sdz", "empty.sdz"}) {
        AddAllArchives(archive);
        CHECK(GetSideCount() == 0);
    }
    AddAllArchives("last.sdz");
    CHECK(GetSideCount() == 1);
    CHECK_STR(GetSideName(0), "One");

    // A missing folder: Init fails and everything answers "nothing".
    std::string missing = dir + sep + "no_such_folder";
    set_env("TOBRAKIN_CONTENT", &missing);
    CHECK(Init(false, 0) == 0);
    CHECK(GetMapChecksumFromName("Only Map") == 0);
    CHECK(GetPrimaryModChecksumFromName("Last Mod") == 0);
    CHECK(GetMinimap("Only Map", 2) == nullptr);
    CHECK(GetPrimaryModCount() == 0);
    CHECK(GetPrimaryModIndex("Last Mod") == -1);
    CHECK_STR(GetPrimaryModArchive(0), "");
    AddAllArchives("last.sdz");
    CHECK(GetSideCount() == 0);
    CHECK_STR(GetSideName(0), "");

    // Back to the folder beside the library.
    set_env("TOBRAKIN_CONTENT", nullptr);
    CHECK(Init(false, 0) == 1);
    CHECK(GetMapChecksumFromName("Red Mesa") == 2596069104u);
}

#ifdef _WIN32
static void run(const char* command_line) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = command_line;
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi);
    CHECK(ok);
    if (!ok) return;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CHECK(code == 0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

static void check_spring() {
    std::string dir = cwd();
    std::remove("spring_record.txt");
    // Written the way the client writes it: text mode, so CRLF line ends.
    std::FILE* f = std::fopen("script.txt", "w");
    std::fprintf(f, "[GAME]\n{\n\tHostIP=%s;\n\tHostPort=%u;\n\tIsHost=%hhu;\n\tMyPlayerName=%s;\n}\n",
                 "10.0.0.5", 8452u, static_cast<unsigned char>(1), "Alice");
    std::fclose(f);
    std::string script = read_file("script.txt");
    CHECK(script.find("\r\n") != std::string::npos);
    run("spring.exe script.txt");
    f = std::fopen("odd.txt", "wb");
    std::fputs("no line end", f);
    std::fclose(f);
    run("spring.exe odd.txt extra");
    run("spring.exe missing.txt");
    run("spring.exe");
    std::string exe = dir + "\\spring.exe";
    auto head = [&](const std::string& cmdline, std::vector<std::string> argv) {
        std::string s = "cmdline=" + cmdline + "\ncwd=" + dir + "\nexe=" + exe +
                        "\nargs=" + std::to_string(argv.size()) + "\n";
        for (std::size_t i = 0; i < argv.size(); ++i)
            s += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
        return s;
    };
    std::string expected =
        head("spring.exe script.txt", {"spring.exe", "script.txt"}) + "script_bytes=" +
        std::to_string(script.size()) + "\nscript=\n" + script + "end\n" +
        head("spring.exe odd.txt extra", {"spring.exe", "odd.txt", "extra"}) +
        "script_bytes=11\nscript=\nno line end\nend\n" +
        head("spring.exe missing.txt", {"spring.exe", "missing.txt"}) +
        "script_bytes=-1\nscript=\nend\n" + head("spring.exe", {"spring.exe"}) +
        "script_bytes=-1\nscript=\nend\n";
    std::string record = read_file("spring_record.txt");
    if (record != expected)
        std::printf("--- expected\n%s--- got\n%s---\n", expected.c_str(), record.c_str());
    CHECK(record == expected);
}
#endif

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "library") check_library();
#ifdef _WIN32
    else if (what == "spring") check_spring();
#endif
    else {
        std::printf("usage: check library|spring\n");
        return 2;
    }
    std::printf("%s %s (%d failed checks)\n", failures ? "FAIL" : "PASS", what.c_str(), failures);
    return failures ? 1 : 0;
}
EOF

report() { # name status
    if [ "$2" -eq 0 ]; then echo "PASS $1"; else echo "FAIL $1"; failed=1; fi
}

# Native: the library located by dladdr, under the sanitizers.
native="$work/native"
mkdir -p "$native"
cp -r "$work/content" "$work/alt_content" "$native/"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -g"
status=0
g++ $flags $san -shared -fPIC -fvisibility=hidden -o "$native/libunitsync_stub.so" \
    "$here/unitsync_stub.cpp" -ldl || status=1
g++ $flags $san -o "$native/check" "$work/check.cpp" -ldl || status=1
if [ $status -eq 0 ]; then
    exports=$(nm -D --defined-only "$native/libunitsync_stub.so" |
        awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
    expected_exports="AddAllArchives GetFullUnitName GetInfoKey GetInfoType GetInfoValueString \
GetMapChecksum GetMapChecksumFromName GetMapCount GetMapName GetMapOptionCount GetMinimap \
GetModOptionCount GetOptionBoolDef GetOptionKey GetOptionListCount GetOptionListDef \
GetOptionListItemKey GetOptionListItemName GetOptionName GetOptionNumberDef GetOptionNumberMax \
GetOptionNumberMin GetOptionType GetPrimaryModArchive GetPrimaryModArchiveCount \
GetPrimaryModChecksum GetPrimaryModChecksumFromName GetPrimaryModCount GetPrimaryModIndex \
GetPrimaryModInfoCount GetSideCount GetSideName GetSkirmishAICount GetSkirmishAIInfoCount \
GetSpringVersion GetUnitCount GetUnitName GetWritableDataDirectory Init ProcessUnits UnInit "
    [ "$exports" = "$expected_exports" ] || { echo "native exports: $exports"; status=1; }
    (cd "$native" && ./check library) || status=1
fi
report native $status

for arch in i686 x86_64; do
    cxx=$arch-w64-mingw32-g++-posix
    dir="$work/win-$arch"
    mkdir -p "$dir"
    cp -r "$work/content" "$work/alt_content" "$dir/"
    status=0
    $cxx $flags -shared -o "$dir/unitsync.dll" "$here/unitsync_stub.cpp" $win_link -Wl,--kill-at ||
        status=1
    $cxx $flags -o "$dir/spring.exe" "$root/tools/spring_stub/spring_stub.cpp" $win_link || status=1
    $cxx $flags -o "$dir/check.exe" "$work/check.cpp" $win_link || status=1
    if [ $status -eq 0 ]; then
        # Only system DLLs may be needed: the runtimes are linked in.
        for f in unitsync.dll spring.exe; do
            deps=$(${arch}-w64-mingw32-objdump -p "$dir/$f" | awk '/DLL Name:/ { print $3 }' |
                grep -Eiv '^(kernel32|msvcrt|user32|advapi32)\.dll$' || true)
            [ -z "$deps" ] || { echo "$f needs $deps"; status=1; }
        done
        (cd "$dir" && wine check.exe library) || status=1
        (cd "$dir" && wine check.exe spring) || status=1
    fi
    report "$arch" $status
done

if [ $failed -eq 0 ]; then echo PASS; else echo FAIL; fi
exit $failed
