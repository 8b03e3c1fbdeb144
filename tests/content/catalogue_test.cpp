#include "content/catalogue.h"

#include <gtest/gtest.h>

#include <utility>

#include "content/content.h"
#include "lobby/lobby_lock.h"
#include "tests/support/fake_content.h"

namespace {

// The listing functions of a library, over the test's own entries: each entry
// a list of (key, type, value) infos, as the engine's library gives them.
struct Info {
    std::string key, type, value;
};
std::vector<std::pair<std::string, uint32_t>> listed_maps;
std::vector<std::pair<std::vector<Info>, uint32_t>> listed_games;
std::vector<std::vector<Info>> listed_ais;
const std::vector<Info>* current = nullptr;
std::string answer;

const char* hand_out(const std::string& text) {
    answer = text;
    return answer.c_str();
}
bool in(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

int UNITSYNC_CALL map_count() { return static_cast<int>(listed_maps.size()); }
const char* UNITSYNC_CALL map_name(int i) {
    return hand_out(in(i, listed_maps.size()) ? listed_maps[i].first : "");
}
unsigned UNITSYNC_CALL map_checksum(int i) {
    return in(i, listed_maps.size()) ? listed_maps[i].second : 0;
}
int UNITSYNC_CALL game_count() { return static_cast<int>(listed_games.size()); }
int UNITSYNC_CALL game_info_count(int i) {
    current = in(i, listed_games.size()) ? &listed_games[i].first : nullptr;
    return current ? static_cast<int>(current->size()) : 0;
}
unsigned UNITSYNC_CALL game_checksum(int i) {
    return in(i, listed_games.size()) ? listed_games[i].second : 0;
}
int UNITSYNC_CALL ai_count() { return static_cast<int>(listed_ais.size()); }
int UNITSYNC_CALL ai_info_count(int i) {
    current = in(i, listed_ais.size()) ? &listed_ais[i] : nullptr;
    return current ? static_cast<int>(current->size()) : 0;
}
const Info* info_at(int i) { return current && in(i, current->size()) ? &(*current)[i] : nullptr; }
const char* UNITSYNC_CALL info_key(int i) { return hand_out(info_at(i) ? info_at(i)->key : ""); }
const char* UNITSYNC_CALL info_type(int i) { return hand_out(info_at(i) ? info_at(i)->type : ""); }
// As the engine's library: a value of another type is no text.
const char* UNITSYNC_CALL info_value(int i) {
    const Info* info = info_at(i);
    return hand_out(info && info->type == "string" ? info->value : "");
}

class Catalogue : public ::testing::Test {
  protected:
    LobbyLockGuard hold;
    void SetUp() override {
        fake_content_install({}, {});
        unitsync.GetMapCount = map_count;
        unitsync.GetMapName = map_name;
        unitsync.GetMapChecksum = map_checksum;
        unitsync.GetPrimaryModCount = game_count;
        unitsync.GetPrimaryModInfoCount = game_info_count;
        unitsync.GetPrimaryModChecksum = game_checksum;
        unitsync.GetSkirmishAICount = ai_count;
        unitsync.GetSkirmishAIInfoCount = ai_info_count;
        unitsync.GetInfoKey = info_key;
        unitsync.GetInfoType = info_type;
        unitsync.GetInfoValueString = info_value;
    }
    void TearDown() override { fake_content_remove(); }
};

TEST_F(Catalogue, NamesAsTheLobbyGivesThemSortedAndClean) {
    listed_maps = {{"Red Mesa", 7}, {"Glacier Pass", 3000000000u}, {"bad\tmap", 1}, {"", 2}};
    listed_games = {
        {{{"name", "string", "Iron Tide"}, {"version", "string", "1.2"}}, 11},
        // A name that carries its version already does not get it twice.
        {{{"Name", "string", "Star Dust 0.9"}, {"Version", "string", "0.9"}}, 22},
        {{{"name", "string", "Plain"}, {"modtype", "integer", "1"}}, 33},
        {{{"name", "string", "Bad\nGame"}}, 44},
    };
    listed_ais = {{{"shortName", "string", "Sparring"}, {"version", "string", "2.0"}},
                  {{"shortName", "string", "NullAI"}, {"version", "string", "0.1"}},
                  {{"version", "string", "9"}}};
    ASSERT_TRUE(catalogue_available());
    std::vector<std::pair<std::string, uint32_t>> maps, games;
    for (const CatalogueItem& i : catalogue_maps()) maps.push_back({i.name, i.checksum});
    for (const CatalogueItem& i : catalogue_games()) games.push_back({i.name, i.checksum});
    EXPECT_EQ(maps, (decltype(maps){{"Glacier Pass", 3000000000u}, {"Red Mesa", 7}}));
    EXPECT_EQ(games,
              (decltype(games){{"Iron Tide 1.2", 11}, {"Plain", 33}, {"Star Dust 0.9", 22}}));
    std::vector<std::string> ais;
    for (const CatalogueAI& ai : catalogue_ais()) ais.push_back(ai.short_name + " " + ai.version);
    EXPECT_EQ(ais, (std::vector<std::string>{"NullAI 0.1", "Sparring 2.0"}));
}

TEST_F(Catalogue, ALibraryWithoutTheListingListsNothing) {
    listed_maps = {{"Red Mesa", 7}};
    unitsync.GetMapName = nullptr;
    EXPECT_FALSE(catalogue_available());
    EXPECT_TRUE(catalogue_maps().empty());
    EXPECT_TRUE(catalogue_games().empty());
    EXPECT_TRUE(catalogue_ais().empty());
    fake_content_remove();
    EXPECT_FALSE(catalogue_available());
    EXPECT_TRUE(catalogue_maps().empty());
}

} // namespace
