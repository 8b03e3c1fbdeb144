// Arbitrary server bytes through the real framing and dispatcher, into the
// lobby state, with the recorders standing in for the windows. After every
// line the lobby state's invariants are checked; a broken one aborts with a
// message, so that libFuzzer keeps the input that broke it.
//
// The first byte of an input is not part of the stream: it chooses how the
// stream is cut into receives, so that lines split at every possible place.
// Every input starts from an empty lobby and leaves it empty again, so a
// crash reproduces from its file alone.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "process/process_end.h"
#include "protocol/dispatcher.h"
#include "tests/support/fake_content.h"
#include "tests/support/recording_view.h"
#include "tests/support/test_peer.h"
#include "transport/connection.h"
#include "transport/line_buffer.h"

// Past this many users, battles and player entries, the lobby is emptied in
// the middle of an input, so that a long input cannot grow it without bound.
constexpr size_t MAX_RECORDS = 3000;

[[noreturn]] static void broken(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("lobby invariant broken: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    abort();
}

template <size_t N> static bool terminated(const char (&field)[N]) {
    for (char c : field)
        if (c == '\0') return true;
    return false;
}

// The ids of the battles that have a row in the battle list, as the recorded
// view calls show them; the list finds its rows by battle id.
static std::unordered_set<uint32_t> rows;
// The Chat window's tabs as the recorded calls open and close them: "channel
// main", "conversation bob".
static std::unordered_set<std::string> tabs;

static void take_recorded_rows() {
    static const std::string_view update = "battle_list_update_row ";
    static const std::string_view remove = "battle_list_remove_row ";
    static const std::string_view opened = "chat_tab_opened ";
    static const std::string_view closed = "chat_tab_closed ";
    for (const std::string& call : recorded_views()) {
        std::string_view v = call;
        if (v.substr(0, update.size()) == update)
            rows.insert(static_cast<uint32_t>(strtoul(call.c_str() + update.size(), nullptr, 10)));
        else if (v.substr(0, remove.size()) == remove)
            rows.erase(static_cast<uint32_t>(strtoul(call.c_str() + remove.size(), nullptr, 10)));
        else if (v.substr(0, opened.size()) == opened &&
                 !tabs.insert(call.substr(opened.size())).second)
            broken("the tab %s opened twice", call.c_str() + opened.size());
        else if (v.substr(0, closed.size()) == closed && !tabs.erase(call.substr(closed.size())))
            broken("the tab %s closed, which was not open", call.c_str() + closed.size());
    }
    clear_recorded_views();
}

static void check_rows() {
    for (uint32_t id : rows)
        if (!find_battle(id)) broken("the battle list has a row for battle %u, which is gone", id);
}

static void check_log(const char* tab, const ChatLog& log) {
    size_t bytes = 0;
    uint64_t number = 0;
    for (const ChatLine& line : log.lines) {
        if (line.number <= number || line.number >= log.next_number)
            broken("the log of %s numbers its lines out of order", tab);
        number = line.number;
        if (line.text.size() > CHAT_TEXT_LIMIT) broken("a line of %s is too long", tab);
        bytes += line.who.size() + line.text.size() + 64;
    }
    if (bytes != log.bytes) broken("the log of %s counts %zu bytes of %zu", tab, log.bytes, bytes);
    if (log.bytes > CHAT_LOG_LIMIT && log.lines.size() > 1)
        broken("the log of %s is too long", tab);
}

// The channels are bounded, none is a battle's, each is one name of the
// server's kind, the members of each are names of the server's kind within
// the bounds; every tab the window was told of is one of the model's and
// the other way round.
static void check_chat() {
    const auto& channels = my_channels();
    const auto& conversations = my_conversations();
    if (channels.size() > CHANNELS_LIMIT) broken("%zu channels have tabs", channels.size());
    if (conversations.size() > CONVERSATIONS_LIMIT)
        broken("%zu conversations have tabs", conversations.size());
    if (tabs.size() != channels.size() + conversations.size())
        broken("the window was told of %zu tabs, the model has %zu", tabs.size(),
               channels.size() + conversations.size());
    size_t members = 0;
    static std::unordered_set<std::string>& names = *new std::unordered_set<std::string>;
    names.clear();
    for (const auto& c : channels) {
        const char* name = c->name.c_str();
        if (channel_name(name) != name) broken("a channel is named %s", name);
        if (is_battle_channel(name)) broken("the battle's channel %s has a tab", name);
        if (!tabs.count("channel " + c->name)) broken("the window has no tab for #%s", name);
        if (!names.insert(c->name).second) broken("two channels are named %s", name);
        if (c->members.size() > CHANNEL_MEMBERS_LIMIT) broken("#%s has too many members", name);
        if (c->topic.size() > CHAT_TEXT_LIMIT) broken("the topic of #%s is too long", name);
        for (const auto& [member, kind] : c->members)
            if (kind.bridged ? !is_bridged_name(member.c_str()) : !is_user_name(member.c_str()))
                broken("#%s has a member named %s", name, member.c_str());
        members += c->members.size();
        check_log(name, c->log);
    }
    if (members != members_kept() || members > MEMBERS_LIMIT)
        broken("%zu members are kept, %zu counted", members_kept(), members);
    for (const auto& c : conversations) {
        if (!is_user_name(c->user.c_str())) broken("a conversation is with %s", c->user.c_str());
        if (!tabs.count("conversation " + c->user))
            broken("the window has no tab for the conversation with %s", c->user.c_str());
        check_log(c->user.c_str(), c->log);
    }
    if (channel_list().size() > CHANNEL_LIST_LIMIT) broken("the channel list is too long");
    if (ignore_list().size() > IGNORE_LIST_LIMIT) broken("the ignore list is too long");
    if (remembered_channels().size() > CHANNELS_LIMIT) broken("too many channels are remembered");
}

// Walks both tables and every player list; returns the number of records.
// No player list can be longer than the number of lines since the last reset,
// as each line adds at most one entry.
//
// A key is in its table once: the walk's every record is the one that a
// lookup of its key finds. Membership is kept once: every entry of a player
// list is a user whose battle_id names that battle, no user has two entries,
// and every user whose battle_id is not 0 has one. The lookups are the hash
// library's own, made here so that the fuzzer does not trace them.
static size_t check_tables(size_t longest_list) {
    size_t users = 0, in_battles = 0;
    const User* before_user = nullptr;
    for (const User* u = UserTable; u; u = static_cast<const User*>(u->hh.next)) {
        if (++users > HASH_COUNT(UserTable))
            broken("the user table's walk goes past its %u records", HASH_COUNT(UserTable));
        if (u->hh.prev != before_user || u->hh.tbl != UserTable->hh.tbl)
            broken("user %zu is linked into the table's order wrongly", users);
        if (!terminated(u->name) || !terminated(u->country))
            broken("a text field of user %zu runs past its width", users);

        if (u->hh.key != u->name || u->hh.keylen != strlen(u->name))
            broken("user %s changed its name after it was added", u->name);
        User* found = nullptr;
        HASH_FIND_STR(UserTable, u->name, found);
        if (!found) broken("user %s cannot be found by its name", u->name);
        if (found != u) broken("two users are named %s", u->name);
        if (u->battle_id) in_battles++;
        before_user = u;
    }
    if (users != HASH_COUNT(UserTable))
        broken("the user table's walk visits %zu records of %u", users, HASH_COUNT(UserTable));
    if (UserTable && UserTable->hh.tbl->tail != &before_user->hh)
        broken("the user table's tail is not its last record");

    size_t battles = 0, entries = 0;
    const Battle* before_battle = nullptr;
    static std::unordered_set<const User*>& members = *new std::unordered_set<const User*>;
    members.clear();
    for (const Battle* b = BattleTable; b; b = static_cast<const Battle*>(b->hh.next)) {
        if (++battles > HASH_COUNT(BattleTable))
            broken("the battle table's walk goes past its %u records", HASH_COUNT(BattleTable));
        if (b->hh.prev != before_battle || b->hh.tbl != BattleTable->hh.tbl)
            broken("battle %u is linked into the table's order wrongly", b->id);
        if (!terminated(b->map) || !terminated(b->mod) || !terminated(b->title) ||
            !terminated(b->host_ip) || !terminated(b->founder) || !terminated(b->engine) ||
            !terminated(b->engine_version))
            broken("a text field of battle %u runs past its width", b->id);
        if (b->id == 0) broken("a battle has the id 0, which means no battle");
        Battle* found = nullptr;
        HASH_FIND(hh, BattleTable, &b->id, sizeof b->id, found);
        if (!found) broken("battle %u cannot be found by its id", b->id);
        if (found != b) broken("two battles have the id %u", b->id);
        size_t n = 0;
        for (const PlayerEntry* p = b->players; p; p = p->next) {
            if (++n > longest_list) broken("the player list of battle %u does not end", b->id);
            if (!terminated(p->name))
                broken("player entry %zu of battle %u runs past its width", n, b->id);
            User* user = nullptr;
            HASH_FIND_STR(UserTable, p->name, user);
            if (!user) broken("player %s of battle %u is no user", p->name, b->id);
            if (user->battle_id != b->id)
                broken("player %s of battle %u is in battle %u", p->name, b->id, user->battle_id);
            if (!members.insert(user).second)
                broken("user %s has two player entries, the second in battle %u", p->name, b->id);
        }
        entries += n;
        size_t bots = 0;
        std::unordered_set<std::string> bot_names;
        for (const BotEntry* bot = b->bots; bot; bot = bot->next) {
            if (++bots > static_cast<size_t>(BOTS_LIMIT))
                broken("battle %u holds more than %d bots", b->id, BOTS_LIMIT);
            if (!terminated(bot->name) || !terminated(bot->owner) || !terminated(bot->ai))
                broken("a text field of bot %zu of battle %u runs past its width", bots, b->id);
            if (!bot_names.insert(bot->name).second)
                broken("battle %u has two bots named %s", b->id, bot->name);
            bool owner_in = false;
            for (const PlayerEntry* p = b->players; p && !owner_in; p = p->next)
                owner_in = strcmp(p->name, bot->owner) == 0;
            if (!owner_in)
                broken("bot %s of battle %u has an owner, %s, who is not in it", bot->name, b->id,
                       bot->owner);
        }
        if (bots != b->bot_count)
            broken("battle %u counts %u bots and holds %zu", b->id, b->bot_count, bots);
        entries += bots;
        before_battle = b;
    }
    if (battles != HASH_COUNT(BattleTable))
        broken("the battle table's walk visits %zu records of %u", battles,
               HASH_COUNT(BattleTable));
    if (BattleTable && BattleTable->hh.tbl->tail != &before_battle->hh)
        broken("the battle table's tail is not its last record");
    if (members.size() != in_battles)
        broken("%zu users are in a battle, %zu of them in its player list", in_battles,
               members.size());
    return users + battles + entries;
}

// What a line may do to start_rects, read from the line before the dispatcher
// cuts it up: at most the entry of the ally team it names, or, for a join or
// the close of my battle, clear them all.
struct StartRectsRule {
    int entry = -1;        // the one entry that may change; -1: none
    bool cleared = false;  // the entry must be all zero afterwards
    bool may_zero = false; // a join of mine may zero all 16
};

static const char* read_word(const char* p, std::string_view* word) {
    while (*p == ' ') p++;
    const char* start = p;
    while (*p && *p != ' ') p++;
    *word = std::string_view(start, static_cast<size_t>(p - start));
    if (*p == ' ') p++;
    return p;
}

// An ally team number as the server writes it: leading white space, a sign,
// decimal digits, kept as its low 32 bits. Read from a copy, as the number
// must not run on past the blank that ends its word.
static uint32_t ally_number(std::string_view text) {
    std::string word(text);
    return static_cast<uint32_t>(
        static_cast<unsigned long long>(strtoll(word.c_str(), nullptr, 10)));
}

static StartRectsRule start_rects_rule(const char* line) {
    StartRectsRule rule;
    std::string_view command;
    const char* rest = read_word(line, &command);
    if (command == "ADDSTARTRECT") {
        std::string_view ally;
        const char* after = read_word(rest, &ally);
        if (ally.empty() || *after == '\0') return rule;
        uint32_t n = ally_number(ally);
        if (n <= 15) rule.entry = static_cast<int>(n);
    } else if (command == "REMOVESTARTRECT") {
        if (*rest == '\0') return rule;
        uint32_t n = ally_number(rest);
        if (n <= 15) {
            rule.entry = static_cast<int>(n);
            rule.cleared = true;
        }
    } else if (command == "JOINEDBATTLE") {
        // The name is the word after the id; today's server may add my script password.
        std::string_view id, name;
        read_word(read_word(rest, &id), &name);
        rule.may_zero = name == my_name;
    } else if (command == "BATTLEOPENED") {
        rule.may_zero = true; // when I am the founder
    } else if (command == "BATTLECLOSED") {
        rule.may_zero = true; // when it is my battle
    }
    return rule;
}

static void check_start_rects(const StartRect (&before)[16], const StartRectsRule& rule) {
    static const StartRect zero[16] = {};
    if (rule.may_zero && memcmp(start_rects, zero, sizeof zero) == 0) return;
    for (int i = 0; i < 16; i++) {
        if (i == rule.entry) {
            const StartRect& r = start_rects[i];
            if (rule.cleared && (r.left || r.top || r.right || r.bottom))
                broken("start area %d was not cleared", i);
        } else if (memcmp(&start_rects[i], &before[i], sizeof(StartRect)) != 0) {
            broken("start area %d changed by a line that does not name it", i);
        }
    }
}

// One input: the stream after the first byte, and how far the framing has
// handed it over.
struct Session {
    const char* stream;
    size_t size;
    size_t handed = 0;      // bytes up to and including the last line feed seen
    size_t since_reset = 0; // lines dispatched since the lobby was last emptied
};

static void reset_lobby() {
    while (BattleTable) remove_battle(BattleTable);
    while (UserTable) remove_user(UserTable);
    memset(start_rects, 0, sizeof start_rects);
    chat_clear();
    take_recorded_rows();
    if (!rows.empty()) broken("%zu battle rows stay after every battle was removed", rows.size());
    if (!tabs.empty()) broken("%zu tabs stay after the chat was cleared", tabs.size());
}

// The framing must hand over each line of the stream once, whole, in order,
// without its line feed.
static void check_framing(Session* s, const char* line) {
    const char* start = s->stream + s->handed;
    const char* feed = static_cast<const char*>(memchr(start, '\n', s->size - s->handed));
    if (!feed) broken("the framing handed over a line that has no line feed");
    size_t n = static_cast<size_t>(feed - start);
    if (memcmp(line, start, n) != 0 || line[n] != '\0')
        broken("the framing handed over a line other than the next one of the stream");
    s->handed += n + 1;
}

static void on_line(char* line, void* arg) {
    Session* s = static_cast<Session*>(arg);
    check_framing(s, line);
    StartRectsRule rule = start_rects_rule(line);
    StartRect before[16];
    memcpy(before, start_rects, sizeof before);

    LobbyLockGuard hold;
    dispatch_line(line);
    s->since_reset++;
    size_t records = check_tables(s->since_reset);
    check_start_rects(before, rule);
    take_recorded_rows();
    check_rows();
    check_chat();
    clear_fake_content_calls();
    if (records + members_kept() > MAX_RECORDS) {
        reset_lobby();
        s->since_reset = 0;
    }
}

// Receive sizes chosen by the input's first byte: its low three bits pick the
// largest size (mode 0: every receive full), the others seed the sizes.
struct Receives {
    size_t largest;
    uint32_t state;

    explicit Receives(uint8_t choice) {
        static constexpr size_t largest_of[8] = {0, 1, 2, 5, 13, 64, 700, RECEIVE_SIZE};
        largest = largest_of[choice & 7];
        state = 0x9E3779B9u * (choice >> 3) + 1;
    }
    size_t next() {
        if (largest == 0) return RECEIVE_SIZE;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % largest;
    }
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dispatcher prints every word it does not know; that is not checked.
    if (!freopen("/dev/null", "w", stdout)) perror("/dev/null");
    std::vector<uint16_t> minimap(256 * 256);
    for (size_t i = 0; i < minimap.size(); i++) minimap[i] = static_cast<uint16_t>(i * 37);
    fake_content_install({{"Glacier Pass", 100, minimap}, {"Red Mesa", 3000000000u, {}}},
                         {{"Iron Tide", 200, "irontide.sdz", {"Vanguard", "Legion"}},
                          {"Zero Mod", 0, "zero.sdz", {}}});
    // The answer to REQUESTBATTLESTATUS goes out through send_line, which
    // needs a live connection; the peer only drains it.
    peer_keep_lines(false);
    record_front_end();
    peer_connect("me", "X03MO1qnZdYdgyfeuILPmQ==");
    at_process_end(close_connection);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Receives receives(data[0]);
    Session session{reinterpret_cast<const char*>(data) + 1, size - 1};
    LineBuffer buffer;
    for (size_t done = 0; done < session.size;) {
        size_t n = receives.next();
        if (n > session.size - done) n = session.size - done;
        memcpy(line_buffer_space(&buffer), session.stream + done, n);
        line_buffer_commit(&buffer, n, on_line, &session);
        done += n;
    }
    if (buffer.kept != session.size - session.handed)
        broken("the framing keeps %zu bytes of an unfinished line of %zu", buffer.kept,
               session.size - session.handed);
    if (buffer.kept && memcmp(buffer.data, session.stream + session.handed, buffer.kept) != 0)
        broken("the framing keeps other bytes than the unfinished line");
    line_buffer_free(&buffer);

    LobbyLockGuard hold;
    reset_lobby();
    clear_fake_content_calls();
    return 0;
}
