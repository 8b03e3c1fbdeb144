#include "tests/support/fake_content.h"

#include <mutex>

#include "content/content.h"

static std::vector<FakeMap> maps;
static std::vector<FakeMod> mods;
// Points into `mods`, so it must be cleared whenever that vector is replaced.
static const FakeMod* added = nullptr;
static std::string returned; // the one buffer that every string result points into
// Allocated and never freed, so a thread that still logs while the process ends finds the mutex
// and the log alive.
static std::mutex& calls_mutex = *new std::mutex;
static std::vector<std::string>& calls = *new std::vector<std::string>;

static void log_call(std::string call) {
    std::lock_guard<std::mutex> hold(calls_mutex);
    calls.push_back(std::move(call));
}

// The next string result overwrites this one: after "irontide.sdz" is handed out, asking for side
// 0 turns the same buffer into "Vanguard". A caller that needs both must copy the first.
static const char* hand_out(const std::string& text) {
    returned = text;
    return returned.c_str();
}

static int UNITSYNC_CALL fake_init(bool, int) {
    log_call("Init");
    return 1;
}
static unsigned UNITSYNC_CALL fake_map_checksum(const char* name) {
    log_call(std::string("GetMapChecksumFromName ") + name);
    for (const FakeMap& m : maps)
        if (m.name == name) return m.checksum;
    // An unknown name gives 0, the same answer as a listed map whose checksum is 0.
    return 0;
}
static unsigned UNITSYNC_CALL fake_mod_checksum(const char* name) {
    log_call(std::string("GetPrimaryModChecksumFromName ") + name);
    for (const FakeMod& m : mods)
        if (m.name == name) return m.checksum;
    return 0;
}
// Only mip 2 has an answer. The pointer leads into the map's own vector and holds until the next
// install.
static unsigned short* UNITSYNC_CALL fake_minimap(const char* name, int mip) {
    log_call(std::string("GetMinimap ") + name + " " + std::to_string(mip));
    for (FakeMap& m : maps)
        if (m.name == name && mip == 2 && !m.minimap.empty()) return m.minimap.data();
    return nullptr;
}
static int UNITSYNC_CALL fake_mod_count() {
    log_call("GetPrimaryModCount");
    return static_cast<int>(mods.size());
}
static int UNITSYNC_CALL fake_mod_index(const char* name) {
    log_call(std::string("GetPrimaryModIndex ") + name);
    for (size_t i = 0; i < mods.size(); i++)
        if (mods[i].name == name) return static_cast<int>(i);
    // The archive functions take -1 as out of range, giving a count of 0 and an empty name.
    return -1;
}
static int UNITSYNC_CALL fake_archive_count(int index) {
    log_call("GetPrimaryModArchiveCount " + std::to_string(index));
    return index >= 0 && index < static_cast<int>(mods.size()) ? 1 : 0;
}
static const char* UNITSYNC_CALL fake_archive(int index) {
    log_call("GetPrimaryModArchive " + std::to_string(index));
    if (index < 0 || index >= static_cast<int>(mods.size())) return hand_out("");
    return hand_out(mods[index].archive);
}
static void UNITSYNC_CALL fake_add_archives(const char* archive) {
    log_call(std::string("AddAllArchives ") + archive);
    // Each call replaces the selection rather than adding to it, and an unknown archive leaves no
    // mod selected, so the side count becomes 0. If two mods share an archive, the later one wins.
    added = nullptr;
    for (const FakeMod& m : mods)
        if (m.archive == archive) added = &m;
}
static int UNITSYNC_CALL fake_side_count() {
    log_call("GetSideCount");
    return added ? static_cast<int>(added->sides.size()) : 0;
}
static const char* UNITSYNC_CALL fake_side_name(int i) {
    log_call("GetSideName " + std::to_string(i));
    if (!added || i < 0 || i >= static_cast<int>(added->sides.size())) return hand_out("");
    return hand_out(added->sides[i]);
}

void fake_content_install(std::vector<FakeMap> m, std::vector<FakeMod> d) {
    maps = std::move(m);
    mods = std::move(d);
    added = nullptr;
    // A library of the eleven functions alone, without the optional ones.
    unitsync = ContentLibrary{};
    unitsync.Init = fake_init;
    unitsync.GetMapChecksumFromName = fake_map_checksum;
    unitsync.GetPrimaryModChecksumFromName = fake_mod_checksum;
    unitsync.GetMinimap = fake_minimap;
    unitsync.GetPrimaryModCount = fake_mod_count;
    unitsync.GetPrimaryModIndex = fake_mod_index;
    unitsync.GetPrimaryModArchiveCount = fake_archive_count;
    unitsync.GetPrimaryModArchive = fake_archive;
    unitsync.AddAllArchives = fake_add_archives;
    unitsync.GetSideCount = fake_side_count;
    unitsync.GetSideName = fake_side_name;
}

static std::string engine;
static int info_of = -1; // the mod whose info the last GetPrimaryModInfoCount made current

static int UNITSYNC_CALL fake_map_count() { return static_cast<int>(maps.size()); }
static const char* UNITSYNC_CALL fake_map_name(int i) {
    return hand_out(i >= 0 && i < static_cast<int>(maps.size()) ? maps[i].name : "");
}
static unsigned UNITSYNC_CALL fake_map_checksum_at(int i) {
    return i >= 0 && i < static_cast<int>(maps.size()) ? maps[i].checksum : 0;
}
static unsigned UNITSYNC_CALL fake_mod_checksum_at(int i) {
    return i >= 0 && i < static_cast<int>(mods.size()) ? mods[i].checksum : 0;
}
static int UNITSYNC_CALL fake_mod_info_count(int i) {
    info_of = i;
    return i >= 0 && i < static_cast<int>(mods.size()) ? 1 : 0;
}
static const char* UNITSYNC_CALL fake_info_key(int) { return hand_out("name"); }
static const char* UNITSYNC_CALL fake_info_value(int) {
    return hand_out(info_of >= 0 && info_of < static_cast<int>(mods.size()) ? mods[info_of].name
                                                                            : "");
}
static const char* UNITSYNC_CALL fake_engine_version() { return hand_out(engine); }

void fake_content_add_catalogue(const char* engine_version) {
    engine = engine_version;
    unitsync.GetSpringVersion = fake_engine_version;
    unitsync.GetMapCount = fake_map_count;
    unitsync.GetMapName = fake_map_name;
    unitsync.GetMapChecksum = fake_map_checksum_at;
    unitsync.GetPrimaryModInfoCount = fake_mod_info_count;
    unitsync.GetPrimaryModChecksum = fake_mod_checksum_at;
    unitsync.GetInfoKey = fake_info_key;
    unitsync.GetInfoValueString = fake_info_value;
}

// The lists and the log stay, so earlier calls can still be read afterwards.
void fake_content_remove() { unitsync = ContentLibrary{}; }

std::vector<std::string> fake_content_calls() {
    std::lock_guard<std::mutex> hold(calls_mutex);
    return calls;
}

void clear_fake_content_calls() {
    std::lock_guard<std::mutex> hold(calls_mutex);
    calls.clear();
}
