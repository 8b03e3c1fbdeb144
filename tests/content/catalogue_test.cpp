#include "content/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Options as the engine's library lists them: of the archives added last
// (the game's), or of a map by its name.
struct FakeOption {
    std::string key, name;
    int type; // 1 bool, 2 list, 3 number, 4 string
    float number, min, max;
    std::string list_default;
    std::vector<std::pair<std::string, std::string>> items;
};
std::vector<FakeOption> game_options, map_options;
const std::vector<FakeOption>* counted = nullptr;
const FakeOption* option_at(int i) {
    return counted && in(i, counted->size()) ? &(*counted)[i] : nullptr;
}
int UNITSYNC_CALL mod_option_count() {
    counted = &game_options;
    return static_cast<int>(game_options.size());
}
int UNITSYNC_CALL map_option_count(const char* map) {
    counted = std::string(map) == "Red Mesa" ? &map_options : nullptr;
    return counted ? static_cast<int>(counted->size()) : 0;
}
const char* UNITSYNC_CALL option_key(int i) {
    return hand_out(option_at(i) ? option_at(i)->key : "");
}
const char* UNITSYNC_CALL option_name(int i) {
    return hand_out(option_at(i) ? option_at(i)->name : "");
}
int UNITSYNC_CALL option_type(int i) { return option_at(i) ? option_at(i)->type : 0; }
int UNITSYNC_CALL option_bool(int i) { return option_at(i) ? option_at(i)->number != 0 : 0; }
float UNITSYNC_CALL option_number(int i) { return option_at(i) ? option_at(i)->number : 0; }
float UNITSYNC_CALL option_min(int i) { return option_at(i) ? option_at(i)->min : 0; }
float UNITSYNC_CALL option_max(int i) { return option_at(i) ? option_at(i)->max : 0; }
int UNITSYNC_CALL option_list_count(int i) {
    return option_at(i) ? static_cast<int>(option_at(i)->items.size()) : 0;
}
const char* UNITSYNC_CALL option_list_default(int i) {
    return hand_out(option_at(i) ? option_at(i)->list_default : "");
}
const char* UNITSYNC_CALL option_item_key(int i, int j) {
    const FakeOption* o = option_at(i);
    return hand_out(o && in(j, o->items.size()) ? o->items[j].first : "");
}
const char* UNITSYNC_CALL option_item_name(int i, int j) {
    const FakeOption* o = option_at(i);
    return hand_out(o && in(j, o->items.size()) ? o->items[j].second : "");
}

std::string described(const ContentOption& o) {
    std::string text = o.key + " (" + o.name + ") " + std::to_string(static_cast<int>(o.type)) +
                       " = " + o.default_value;
    if (o.type == OptionType::number)
        text +=
            " in " + std::to_string(o.min).substr(0, 4) + ".." + std::to_string(o.max).substr(0, 4);
    for (const OptionItem& item : o.items) text += " " + item.key + ":" + item.name;
    return text;
}

TEST_F(Catalogue, TheGamesAndTheMapsOptionsOfTheKindsOffered) {
    fake_content_install({{"Red Mesa", 7, {}}}, {{"Iron Tide", 11, "irontide.sdz", {"Vanguard"}}});
    unitsync.GetModOptionCount = mod_option_count;
    unitsync.GetMapOptionCount = map_option_count;
    unitsync.GetOptionKey = option_key;
    unitsync.GetOptionName = option_name;
    unitsync.GetOptionType = option_type;
    unitsync.GetOptionBoolDef = option_bool;
    unitsync.GetOptionNumberDef = option_number;
    unitsync.GetOptionNumberMin = option_min;
    unitsync.GetOptionNumberMax = option_max;
    unitsync.GetOptionListCount = option_list_count;
    unitsync.GetOptionListDef = option_list_default;
    unitsync.GetOptionListItemKey = option_item_key;
    unitsync.GetOptionListItemName = option_item_name;
    game_options = {
        {"FogOfWar", "Fog of war", 1, 1, 0, 0, "", {}},
        {"speed", "Game speed", 3, 1.5f, 0.25f, 4, "", {}},
        {"mode",
         "Mode",
         2,
         0,
         0,
         0,
         "Kill",
         {{"Kill", "Kill them all"}, {"bad key", "x"}, {"com", ""}}},
        {"title", "A text", 4, 0, 0, 0, "", {}},   // strings are not offered
        {"bad;key", "Sneaky", 1, 0, 0, 0, "", {}}, // a key no tag can carry
        {"odd", "Default out of bounds", 3, 9, 0, 1, "", {}},
        {"empty", "A list of nothing", 2, 0, 0, 0, "x", {}},
        {"start", "Its default in no good form", 2, 0, 0, 0, "a b", {{"a", "A"}}},
        {"noname", "Bad\tname", 1, 0, 0, 0, "", {}},
    };
    map_options = {{"tide", "Tide", 3, 20, 0, 100, "", {}}};
    clear_fake_content_calls();
    std::vector<std::string> game, map, none;
    for (const ContentOption& o : catalogue_options(OptionScope::game, "Iron Tide"))
        game.push_back(described(o));
    EXPECT_EQ(game, (std::vector<std::string>{
                        "fogofwar (Fog of war) 0 = 1",
                        "speed (Game speed) 1 = 1.5 in 0.25..4.00",
                        "mode (Mode) 2 = kill kill:Kill them all com:com",
                        "noname (noname) 0 = 0",
                    }));
    // The game's archives were added before its options were counted.
    std::vector<std::string> calls = fake_content_calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AddAllArchives irontide.sdz"), calls.end());
    for (const ContentOption& o : catalogue_options(OptionScope::map, "Red Mesa"))
        map.push_back(described(o));
    EXPECT_EQ(map, (std::vector<std::string>{"tide (Tide) 1 = 20 in 0.00..100."}));
    EXPECT_TRUE(catalogue_options(OptionScope::game, "No Such Game").empty());
    // However many the library reports, so many at most.
    std::vector<std::pair<std::string, std::string>> many_items(OPTION_ITEMS_LIMIT + 50,
                                                                {"k", "K"});
    game_options.assign(OPTIONS_LIMIT + 100, {"many", "Many", 2, 0, 0, 0, "k", many_items});
    std::vector<ContentOption> limited = catalogue_options(OptionScope::game, "Iron Tide");
    EXPECT_EQ(limited.size(), OPTIONS_LIMIT);
    EXPECT_EQ(limited.front().items.size(), OPTION_ITEMS_LIMIT);
    // Without the option functions, nothing.
    unitsync.GetOptionListItemName = nullptr;
    EXPECT_TRUE(catalogue_options(OptionScope::map, "Red Mesa").empty());
}

std::vector<std::pair<std::string, std::string>> game_units;
int processing_left = 0;
int UNITSYNC_CALL process_units() { return processing_left > 0 ? processing_left-- : 0; }
int UNITSYNC_CALL unit_count() { return processing_left ? 0 : static_cast<int>(game_units.size()); }
const char* UNITSYNC_CALL unit_name(int i) {
    return hand_out(in(i, game_units.size()) ? game_units[i].first : "");
}
const char* UNITSYNC_CALL unit_full_name(int i) {
    return hand_out(in(i, game_units.size()) ? game_units[i].second : "");
}

TEST_F(Catalogue, TheGamesUnitsOnceTheLibraryProcessedThem) {
    fake_content_install({}, {{"Iron Tide", 11, "irontide.sdz", {}}});
    unitsync.ProcessUnits = process_units;
    unitsync.GetUnitCount = unit_count;
    unitsync.GetUnitName = unit_name;
    unitsync.GetFullUnitName = unit_full_name;
    game_units = {{"tank", "Heavy tank"}, {"bad name", "x"}, {"plane", "Bad\tname"}, {"", "y"}};
    processing_left = 3;
    clear_fake_content_calls();
    std::vector<std::string> seen;
    for (const CatalogueUnit& u : catalogue_units("Iron Tide"))
        seen.push_back(u.name + ": " + u.full_name);
    EXPECT_EQ(seen, (std::vector<std::string>{"tank: Heavy tank", "plane: plane"}));
    std::vector<std::string> calls = fake_content_calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AddAllArchives irontide.sdz"), calls.end());
    EXPECT_TRUE(catalogue_units("No Such Game").empty());
    unitsync.GetFullUnitName = nullptr;
    EXPECT_TRUE(catalogue_units("Iron Tide").empty());
}

} // namespace
