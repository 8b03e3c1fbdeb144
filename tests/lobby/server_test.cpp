#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "lobby/shown_text.h"

namespace {

using Lines = std::vector<std::string>;

// The expected form of a long line: exactly the limit stays whole, one more is cut and marked. It
// counts bytes, so it suits only the ASCII texts used here.
std::string cut(const std::string& text) {
    return text.size() <= SHOWN_LINE_LIMIT ? text
                                           : text.substr(0, SHOWN_LINE_LIMIT) + SHOWN_CUT_MARK;
}

// Today's server's tags as the store keeps them, and the page they give.
class ScriptTagStore : public ::testing::Test {
  protected:
    LobbyLockGuard hold;
    void SetUp() override { server_connection_begins(); }
    void TearDown() override { server_connection_begins(); }
};

TEST_F(ScriptTagStore, KeepsEachTagAsThePageShowsIt) {
    const std::string megabyte(1'000'000, 'v');
    // The two keys differ only after the part a line shows, so they count as one: the second
    // replaces the first, and its line is cut before the "a" or "b" and the value.
    const std::string key_a = std::string(SHOWN_LINE_LIMIT, 'k') + "a";
    const std::string key_b = std::string(SHOWN_LINE_LIMIT, 'k') + "b";
    struct Case {
        const char* description;
        Lines lines;
        std::string page;
    } cases[] = {
        {"in the order they first came; a key set again keeps its place",
         {"a/x=1\tb/y=2", "a/x=5\tc/z=3"},
         "x=5\t\r\ny=2\t\r\nz=3\r\n"},
        {"a tag of a megabyte is kept as the line it shows",
         {"game/long=" + megabyte, "game/short=1"},
         cut("long=" + megabyte) + "\t\r\nshort=1\r\n"},
        {"the last slash counts, in the value too", {"game/path=maps/x.smf"}, "x.smf\r\n"},
        {"a value set again that no longer has a slash", {"a/p=b/c", "a/p=d"}, "p=d\r\n"},
        {"empty tags are passed over", {"\t\ta=1\t", "\t"}, "a=1\r\n"},
        {"a tag without a value is its own key", {"flag", "flag\tother"}, "flag\t\r\nother\r\n"},
        {"keys are told apart by as much of them as a line shows",
         {key_a + "=1", key_b + "=2"},
         cut(key_b + "=2") + "\r\n"},
        {"nothing kept, nothing shown", {}, ""},
    };
    // The key is all before the "=", slashes included, while the page shows what follows the last
    // slash of the whole tag. So a/p=b/c shows as "c", and a/p=d then replaces it and shows as
    // "p=d".
    for (const Case& c : cases) {
        script_tags_clear();
        for (const std::string& line : c.lines) script_tags_set(line.c_str());
        EXPECT_EQ(script_tags_page(), c.page) << c.description;
    }
}

// The older protocol's line of tags makes the same page, with the same bound,
// and says how many lines it left out.
TEST(ScriptTagLine, MakesThePageOfOneLineAndCountsTheLinesBeyond) {
    std::string many, page;
    for (size_t i = 0; i < SCRIPT_TAGS_LIMIT + 500; i++) {
        many += (i ? "\t" : "") + std::string("game/t") + std::to_string(i) + "=1";
        if (i < SCRIPT_TAGS_LIMIT) page += "t" + std::to_string(i) + "=1\t\r\n";
    }
    struct Case {
        const char* description;
        std::string tags, page;
    } cases[] = {
        {"each tag a line, the last without its TAB", "a/b\tc\td/e", "b\t\r\nc\t\r\ne\r\n"},
        {"a final TAB adds no line", "x/y\t", "y\t\r\n"},
        {"an empty tag between TABs is an empty line", "a\t\tb", "a\t\r\n\t\r\nb\r\n"},
        {"a long tag is cut as the store cuts it", "k=" + std::string(100'000, 'v'),
         cut("k=" + std::string(100'000, 'v')) + "\r\n"},
        {"so many lines at most, then how many more", many, page + "[...] 500 more\r\n"},
        {"no tags, no page", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script_tags_page_of(c.tags.c_str()), c.page) << c.description;
}

TEST_F(ScriptTagStore, RemovesByKeyAndKeepsSoManyAtMost) {
    script_tags_set("a/x=1\tb/y=2\tc/z=3");
    EXPECT_TRUE(script_tags_remove("b/y"));
    EXPECT_FALSE(script_tags_remove("b/y"));
    EXPECT_FALSE(script_tags_remove("nosuch"));
    script_tags_set("b/y=4");
    EXPECT_EQ(script_tags_page(), "x=1\t\r\nz=3\t\r\ny=4\r\n") << "a key removed comes back last";

    // However many tags come, and however long, the kept ones fill no more than their lines.
    script_tags_clear();
    const std::string long_value(100'000, 'w');
    // 500 more than the store takes: the late ones are turned away and the early ones stay, so t0
    // still heads the page.
    for (size_t i = 0; i < SCRIPT_TAGS_LIMIT + 500; i++)
        script_tags_set(("t" + std::to_string(i) + "=" + long_value).c_str());
    std::string page = script_tags_page();
    // Each kept tag gives one line end, so counting them counts the tags.
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), static_cast<long>(SCRIPT_TAGS_LIMIT));
    EXPECT_EQ(page.rfind(cut("t0=" + long_value) + "\t\r\n", 0), 0u);
    // The 3 is for the tab, CR and LF that end a line.
    EXPECT_LE(page.size(), SCRIPT_TAGS_LIMIT * (SHOWN_LINE_LIMIT + sizeof SHOWN_CUT_MARK + 3));
}

// The founder's script carries the tags in full: the key in lower case, the
// whole value, a key set again in its place; a value too long is not carried
// rather than cut, and the older protocol's line replaces them all.
TEST_F(ScriptTagStore, KeepsTheValuesInFullForTheFoundersScript) {
    using Tags = std::vector<std::pair<std::string, std::string>>;
    const std::string long_value(SHOWN_LINE_LIMIT + 10, 'v');
    const std::string too_long(SCRIPT_TAG_VALUE_LIMIT + 1, 'w');
    script_tags_set(("game/modoptions/Speed=2\tgame/mapoptions/fog=" + long_value +
                     "\tnovalue\t=x\tgame/modoptions/big=" + too_long)
                        .c_str());
    script_tags_set("game/modoptions/speed=3\tgame/startpostype=2");
    EXPECT_EQ(script_tag_values(), (Tags{{"game/modoptions/speed", "3"},
                                         {"game/mapoptions/fog", long_value},
                                         {"game/startpostype", "2"}}));
    script_tags_set(("game/modoptions/speed=" + too_long).c_str());
    EXPECT_TRUE(script_tags_remove("game/startpostype"));
    EXPECT_EQ(script_tag_values(), (Tags{{"game/mapoptions/fog", long_value}}));
    script_tags_replace("a=1\tb=2");
    EXPECT_EQ(script_tag_values(), (Tags{{"a", "1"}, {"b", "2"}}));
    for (size_t i = 0; i < SCRIPT_TAGS_LIMIT + 5; i++)
        script_tags_set(("k" + std::to_string(i) + "=1").c_str());
    EXPECT_EQ(script_tag_values().size(), SCRIPT_TAGS_LIMIT);
}

TEST_F(ScriptTagStore, KeepsEachDisabledUnitOnceAndSoManyAtMost) {
    disabled_units_add("tank  plane tank");
    disabled_units_add("plane ship");
    EXPECT_EQ(disabled_units(), (Lines{"tank", "plane", "ship"}));
    std::string many;
    for (size_t i = 0; i < DISABLED_UNITS_LIMIT + 10; i++) many += "u" + std::to_string(i) + " ";
    disabled_units_add(many.c_str());
    EXPECT_EQ(disabled_units().size(), DISABLED_UNITS_LIMIT);
    disabled_units_clear();
    EXPECT_TRUE(disabled_units().empty());
    disabled_units_add("tank");
    script_tags_clear(); // a new battle's join
    EXPECT_TRUE(disabled_units().empty());
}

TEST_F(ScriptTagStore, TheTermsAndTagsOfAConnectionEndWithIt) {
    terms_add_line("Old rules, cut off by a lost connection.");
    script_tags_set("a/x=1");
    // Nothing told the store that the old connection was lost; the new beginning alone must drop
    // the half-received terms and the tags.
    server_connection_begins();
    terms_add_line("New rules.");
    EXPECT_EQ(terms_text(), "New rules.\r\n");
    EXPECT_EQ(script_tags_page(), "");
}

} // namespace
