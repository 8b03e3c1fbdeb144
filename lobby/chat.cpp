#include "lobby/chat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "lobby/console.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"
#include "transport/connection.h"

// Never destroyed: the reader may still hold the lock when the process ends.
static auto& channels = *new std::vector<std::unique_ptr<Channel>>;
static auto& conversations = *new std::vector<std::unique_ptr<Conversation>>;
static size_t members_total = 0;
static size_t lines_total = 0, bytes_total = 0; // of all the logs

// A join sent and not yet answered. A refusal is reported in the tab `from`; a join made at login
// does not bring its channel to the front.
struct JoinAsked {
    std::string channel, key;
    ChatTab from;
    bool at_login = false;
};
static auto& joins_waiting = *new std::deque<JoinAsked>;

// A private line sent and not yet echoed. Once due_ms has passed it is shown as undelivered.
struct LineWaiting {
    std::string user, text;
    bool action;
    long long due_ms;
};
static auto& lines_waiting = *new std::deque<LineWaiting>;

static auto& last_said = *new std::string;
static auto& list = *new std::vector<ChannelListEntry>;
static bool list_complete = true; // the next CHANNEL line begins a new list
static auto& ignores = *new std::vector<IgnoreEntry>;
// The channels to join again, per server, the one used last at the end.
static auto& remembered = *new std::vector<RememberedServer>;
// The server of this connection, "host:port".
static auto& server_here = *new std::string;
// The copy of `remembered` for the end of the process.
static std::mutex& remembered_mutex = *new std::mutex;
static auto& remembered_copy = *new std::vector<RememberedServer>;

static auto& highlight_words = *new std::vector<std::string>; // in lower case
static const ChatDisk* chat_disk = nullptr;
static long long (*local_clock)() = nullptr;

// A line's cost against the log's bound: its texts and what keeping it takes.
constexpr size_t LINE_COST = 64;
constexpr const char BATTLE_CHANNEL_PREFIX[] = "__battle__";

static bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '[' ||
           c == ']' || c == '_';
}

// True for 1 to `longest` allowed characters. It gives up at the first one too many, so an
// overlong word is not read to its end.
static bool made_of(const char* word, size_t longest, bool (*allowed)(char)) {
    size_t n = 0;
    for (; word[n]; n++)
        if (n == longest || !allowed(word[n])) return false;
    return n > 0;
}

// The result points into `word` and lives only as long as it does. "#main" gives "main"; "#" alone
// and "##main" give null.
const char* channel_name(const char* word) {
    if (!word) return nullptr;
    if (*word == '#') word++;
    return made_of(word, 20, name_char) ? word : nullptr;
}

bool is_user_name(const char* word) { return word && made_of(word, 20, name_char); }

bool is_bridged_name(const char* word) {
    return word && made_of(word, 41,
                           [](char c) { return name_char(c) || c == '#' || c == ':' || c == '.'; });
}

bool is_battle_channel(const char* name) {
    return strncmp(name, BATTLE_CHANNEL_PREFIX, sizeof BATTLE_CHANNEL_PREFIX - 1) == 0;
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 text stay as they are.
static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without letter case, then by length, then exactly: "abc" comes before "Abd", and "Bob"
// before "bob". Without the last step two names that differ only in case would be equal, and a map
// in this order would keep just one of them.
bool MemberOrder::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// A text cut to `limit` bytes, backing off to the start of a UTF-8 sequence.
static std::string cut(const char* text, size_t limit) {
    // One byte past the limit is enough to tell that the text is too long, however long it is.
    size_t n = strnlen(text, limit + 1);
    // With a limit of 4, "abcé" has 5 bytes and text[4] is the second byte of "é". The loop steps
    // back to its first byte at 3, and "abc" is left.
    if (n > limit) {
        n = limit;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    }
    return std::string(text, n);
}

// The reference is to the live list, so it is to be read only while the lobby lock is held.
const std::vector<std::unique_ptr<Channel>>& my_channels() {
    LOBBY_LOCK_HELD();
    return channels;
}

const std::vector<std::unique_ptr<Conversation>>& my_conversations() {
    LOBBY_LOCK_HELD();
    return conversations;
}

Channel* find_channel(const char* name) {
    LOBBY_LOCK_HELD();
    if (!name) return nullptr;
    for (auto& c : channels)
        if (c->name == name) return c.get();
    return nullptr;
}

Conversation* find_conversation(const char* user) {
    LOBBY_LOCK_HELD();
    if (!user) return nullptr;
    for (auto& c : conversations)
        if (c->user == user) return c.get();
    return nullptr;
}

// The log belongs to its channel or conversation, so the pointer is good only until that is
// closed.
ChatLog* find_chat_log(ChatKind kind, const char* name) {
    if (kind == ChatKind::channel) {
        Channel* c = find_channel(name);
        return c ? &c->log : nullptr;
    }
    Conversation* c = find_conversation(name);
    return c ? &c->log : nullptr;
}

size_t members_kept() { return members_total; }
size_t chat_lines_kept() { return lines_total; }
size_t chat_bytes_kept() { return bytes_total; }

// A bridged member returns before the lookup, so it never takes on the status of a lobby user with
// the same name. An unknown user has every flag false.
MemberLook member_look(const std::string& name, const ChannelMember& member) {
    MemberLook look{member.bridged, false, false, false, false};
    if (member.bridged) return look;
    if (const User* user = find_user(name.c_str())) {
        look.in_game = user->status & CLIENT_INGAME;
        look.away = user->status & CLIENT_AWAY;
        look.bot = user->status & CLIENT_BOT;
        look.moderator = user->status & CLIENT_MODERATOR;
    }
    return look;
}

// Follows each change of `remembered`, so the copy does not lag behind. The mutex is taken inside
// the lobby lock, never the other way round.
static void remembered_changed() {
    std::lock_guard<std::mutex> hold(remembered_mutex);
    remembered_copy = remembered;
}

static RememberedServer* remembered_at(const std::string& server) {
    for (RememberedServer& r : remembered)
        if (r.server == server) return &r;
    return nullptr;
}

// The channels of the server, made the one used last; a server beyond
// REMEMBERED_SERVERS_LIMIT puts the one used longest ago out.
static std::vector<RememberedChannel>& remembered_here(const std::string& server) {
    auto it = std::find_if(remembered.begin(), remembered.end(),
                           [&](const RememberedServer& r) { return r.server == server; });
    RememberedServer kept{server, {}};
    if (it != remembered.end()) {
        kept = std::move(*it);
        remembered.erase(it);
    } else if (remembered.size() == REMEMBERED_SERVERS_LIMIT) {
        remembered.erase(remembered.begin());
    }
    remembered.push_back(std::move(kept));
    return remembered.back().channels;
}

static void remember(const std::string& name, const std::string& key) {
    std::vector<RememberedChannel>& here = remembered_here(server_here);
    for (RememberedChannel& r : here)
        if (r.name == name) {
            r.key = key;
            remembered_changed();
            return;
        }
    if (here.size() < CHANNELS_LIMIT) here.push_back({name, key});
    remembered_changed();
}

static void forget(const std::string& name) {
    RememberedServer* at = remembered_at(server_here);
    if (!at) return;
    auto gone = std::remove_if(at->channels.begin(), at->channels.end(),
                               [&](const RememberedChannel& r) { return r.name == name; });
    if (gone == at->channels.end()) return;
    at->channels.erase(gone, at->channels.end());
    remembered_changed();
}

static void log_gone(const ChatLog& log) {
    lines_total -= log.lines.size();
    bytes_total -= log.bytes;
}

static void close_channel(size_t index) {
    std::unique_ptr<Channel> gone = std::move(channels[index]);
    channels.erase(channels.begin() + static_cast<ptrdiff_t>(index));
    members_total -= gone->members.size();
    log_gone(gone->log);
    front_end().chat_tab_closed(ChatKind::channel, gone->name.c_str());
}

static void show_mine(const std::string& user, const std::string& text, bool action,
                      bool undelivered);
static void add_to_log(ChatKind kind, const std::string& tab, ChatLog* log, ChatLine line);

// A tab that opens shows the last lines of its log on disk first.
static void add_earlier_lines(ChatKind kind, const std::string& tab, ChatLog* log) {
    if (!chat_disk) return;
    for (const std::string& text : chat_disk->last(kind, tab, CHAT_EARLIER_LINES)) {
        ChatLine line{
            0, ChatLineKind::earlier, false, false, false, "", cut(text.c_str(), CHAT_TEXT_LIMIT),
            0};
        add_to_log(kind, tab, log, std::move(line));
    }
}

void chat_connection_new() { chat_connection_new(connection_server()); }

void chat_connection_new(const std::string& server) {
    LOBBY_LOCK_HELD();
    server_here = server;
    while (!channels.empty()) close_channel(channels.size() - 1);
    joins_waiting.clear();
    for (const LineWaiting& line : lines_waiting)
        show_mine(line.user, line.text, line.action, true);
    lines_waiting.clear();
    last_said.clear();
    list_complete = true;
}

void chat_connection_again() {
    LOBBY_LOCK_HELD();
    std::string server = connection_server();
    const RememberedServer* here = remembered_at(server);
    for (size_t i = channels.size(); i-- > 0;) {
        Channel& channel = *channels[i];
        bool again =
            here && std::any_of(here->channels.begin(), here->channels.end(),
                                [&](const RememberedChannel& r) { return r.name == channel.name; });
        if (!again) {
            close_channel(i);
            continue;
        }
        std::vector<std::string> gone;
        for (const auto& [name, member] : channel.members) gone.push_back(name);
        members_total -= channel.members.size();
        channel.members.clear();
        channel.members_cut = false;
        for (const std::string& name : gone)
            front_end().chat_member_changed(channel.name.c_str(), name.c_str());
    }
    // The rest as for any new connection; the tabs left are those remembered.
    std::vector<std::unique_ptr<Channel>> kept = std::move(channels);
    channels.clear();
    chat_connection_new(server);
    channels = std::move(kept);
}

void chat_clear() {
    // Must come before the conversations are closed: showing the waiting lines as undelivered can
    // open conversations again.
    chat_connection_new();
    while (!conversations.empty()) conversation_close(conversations.back()->user.c_str());
    list.clear();
    ignores.clear();
    remembered.clear();
    remembered_changed();
}

void chat_join_asked(const char* channel, const char* key, const ChatTab& from, bool at_login) {
    LOBBY_LOCK_HELD();
    // The oldest join makes room for the new one; a later answer naming it is then treated as one
    // nobody asked for.
    if (joins_waiting.size() == JOINS_WAITING_LIMIT) joins_waiting.pop_front();
    joins_waiting.push_back({channel, key ? key : "", from, at_login});
}

bool chat_join_waiting(const char* channel) {
    LOBBY_LOCK_HELD();
    return std::any_of(joins_waiting.begin(), joins_waiting.end(),
                       [&](const JoinAsked& j) { return j.channel == channel; });
}

// Takes the join of the channel that waits (the oldest join when `channel`
// is null); false when none waits.
static bool take_join(const char* channel, JoinAsked* taken) {
    // With a null channel and an empty queue, begin() is also end(), so the test below covers that
    // case too.
    auto it = channel ? std::find_if(joins_waiting.begin(), joins_waiting.end(),
                                     [&](const JoinAsked& j) { return j.channel == channel; })
                      : joins_waiting.begin();
    if (it == joins_waiting.end()) return false;
    *taken = std::move(*it);
    joins_waiting.erase(it);
    return true;
}

Channel* chat_joined(const char* name) {
    LOBBY_LOCK_HELD();
    if (is_battle_channel(name)) return nullptr;
    JoinAsked asked;
    bool was_asked = take_join(name, &asked);
    if (Channel* there = find_channel(name)) return there;
    if (channels.size() == CHANNELS_LIMIT) {
        chat_notice(was_asked ? asked.from : ChatTab{},
                    "In #" + std::string(name) + " as well, but " + std::to_string(CHANNELS_LIMIT) +
                        " channels are open: it gets no tab.");
        return nullptr;
    }
    auto channel = std::make_unique<Channel>();
    channel->name = name;
    if (was_asked) {
        channel->key = asked.key;
        remember(channel->name, channel->key);
    } else if (const RememberedServer* here = remembered_at(server_here)) {
        for (const RememberedChannel& r : here->channels)
            if (r.name == name) channel->key = r.key;
    }
    Channel* made = channel.get();
    channels.push_back(std::move(channel));
    front_end().chat_tab_opened(ChatKind::channel, name);
    add_earlier_lines(ChatKind::channel, made->name, &made->log);
    chat_add_line(ChatKind::channel, made->name, ChatLineKind::my_join, "",
                  ("You joined #" + made->name).c_str());
    if (was_asked && !asked.at_login) front_end().chat_tab_shown(ChatKind::channel, name);
    return made;
}

void chat_join_refused(const char* channel, const char* reason) {
    LOBBY_LOCK_HELD();
    JoinAsked asked;
    if (!take_join(channel, &asked)) {
        print_server_text("A join was refused: ", reason);
        return;
    }
    forget(asked.channel);
    chat_notice(asked.from, "Cannot join #" + asked.channel + ": " + reason);
    // A tab kept from a lost session for its join again.
    if (asked.at_login)
        for (size_t i = 0; i < channels.size(); i++)
            if (channels[i]->name == asked.channel) {
                close_channel(i);
                break;
            }
}

void chat_left(const char* name) {
    LOBBY_LOCK_HELD();
    for (size_t i = 0; i < channels.size(); i++)
        if (channels[i]->name == name) {
            // Comes before close_channel, which destroys the channel and with it a `name` that
            // points into it.
            forget(name);
            close_channel(i);
            return;
        }
}

// True when the member is in the list afterwards. A name already there keeps its first `bridged`
// mark and causes no redraw.
bool channel_add_member(Channel* channel, const char* name, bool bridged) {
    LOBBY_LOCK_HELD();
    auto it = channel->members.find(name);
    if (it != channel->members.end()) return true;
    if (channel->members.size() == CHANNEL_MEMBERS_LIMIT || members_total == MEMBERS_LIMIT) {
        // members_cut stays set, so the message appears once per channel and not for each further
        // member.
        if (!channel->members_cut)
            printf("#%s has more members than the client keeps; the list shows %zu.\n",
                   channel->name.c_str(), channel->members.size());
        channel->members_cut = true;
        return false;
    }
    channel->members.emplace(name, ChannelMember{bridged});
    members_total++;
    front_end().chat_member_changed(channel->name.c_str(), name);
    return true;
}

bool channel_remove_member(Channel* channel, const char* name, bool bridged) {
    LOBBY_LOCK_HELD();
    auto it = channel->members.find(name);
    // The kind must match as well, so a lobby user who leaves does not remove a bridged member of
    // the same name.
    if (it == channel->members.end() || it->second.bridged != bridged) return false;
    channel->members.erase(it);
    members_total--;
    front_end().chat_member_changed(channel->name.c_str(), name);
    return true;
}

void chat_user_changed(const char* user) {
    LOBBY_LOCK_HELD();
    for (auto& c : channels) {
        // Bridged members are passed over, since member_look shows no lobby status for them.
        auto it = c->members.find(user);
        if (it != c->members.end() && !it->second.bridged)
            front_end().chat_member_changed(c->name.c_str(), user);
    }
}

void chat_user_gone(const char* user) {
    LOBBY_LOCK_HELD();
    for (auto& c : channels) channel_remove_member(c.get(), user, false);
}

void channel_set_topic(Channel* channel, const char* author, const char* topic) {
    LOBBY_LOCK_HELD();
    channel->topic = cut(topic, CHAT_TEXT_LIMIT);
    // An author that is no valid user name is stored as empty, while the topic itself is still
    // kept.
    channel->topic_author = is_user_name(author) ? author : "";
    front_end().chat_topic_changed(channel->name.c_str());
}

// A byte that continues a word: a name's character, or any of a UTF-8
// sequence, so that "me" is no word of "meé".
static bool word_byte(char c) { return name_char(c) || (static_cast<unsigned char>(c) & 0x80); }

// Whether the text has the word in it as a word of its own, letter case aside.
static bool has_word(const std::string& text, const char* word, size_t n) {
    if (n == 0) return false;
    for (size_t at = 0; at + n <= text.size(); at++) {
        bool same = true;
        for (size_t i = 0; i < n && same; i++) same = lower(text[at + i]) == lower(word[i]);
        if (same && (at == 0 || !word_byte(text[at - 1])) &&
            (at + n == text.size() || !word_byte(text[at + n])))
            return true;
    }
    return false;
}

bool text_stands_out(const std::string& text) {
    LOBBY_LOCK_HELD();
    if (has_word(text, my_name, strlen(my_name))) return true;
    return std::any_of(highlight_words.begin(), highlight_words.end(),
                       [&](const std::string& w) { return has_word(text, w.data(), w.size()); });
}

void set_highlight_words(const std::vector<std::string>& words) {
    LOBBY_LOCK_HELD();
    highlight_words.clear();
    for (const std::string& word : words) {
        size_t from = word.find_first_not_of(" \t"), to = word.find_last_not_of(" \t");
        if (from == std::string::npos || highlight_words.size() == HIGHLIGHT_WORDS_LIMIT) continue;
        std::string kept = cut(word.substr(from, to + 1 - from).c_str(), 64);
        for (char& c : kept) c = lower(c);
        highlight_words.push_back(kept);
    }
}

static size_t line_cost(const ChatLine& line) {
    return line.who.size() + line.text.size() + LINE_COST;
}

static void drop_oldest(ChatLog* log) {
    size_t cost = line_cost(log->lines.front());
    log->bytes -= cost;
    bytes_total -= cost;
    lines_total--;
    log->lines.pop_front();
}

// The log that gives up its oldest line while all the logs hold too much:
// the one with the most lines, or with the most bytes when those are too
// many. Each tab keeps its latest line.
struct LogOfTab {
    ChatLog* log;
    ChatKind kind;
    const std::string* name;
};
static LogOfTab fullest_log() {
    bool by_bytes = bytes_total > CHAT_BYTES_LIMIT;
    LogOfTab fullest{nullptr, ChatKind::channel, nullptr};
    size_t most = 1;
    auto consider = [&](ChatLog* log, ChatKind kind, const std::string* name) {
        size_t size = by_bytes ? log->bytes : log->lines.size();
        if (log->lines.size() > 1 && size > most) {
            most = size;
            fullest = {log, kind, name};
        }
    };
    for (auto& c : channels) consider(&c->log, ChatKind::channel, &c->name);
    for (auto& c : conversations) consider(&c->log, ChatKind::conversation, &c->user);
    return fullest;
}

static void add_to_log(ChatKind kind, const std::string& tab, ChatLog* log, ChatLine line) {
    line.number = log->next_number++;
    line.at = chat_local_minute();
    if (chat_disk && line.kind != ChatLineKind::earlier) chat_disk->line(kind, tab, line);
    log->bytes += line_cost(line);
    bytes_total += line_cost(line);
    lines_total++;
    log->lines.push_back(std::move(line));
    while ((log->bytes > CHAT_LOG_LIMIT || log->lines.size() > CHAT_LOG_LINES_LIMIT) &&
           log->lines.size() > 1)
        drop_oldest(log);
    while (lines_total > CHAT_LINES_LIMIT || bytes_total > CHAT_BYTES_LIMIT) {
        LogOfTab fullest = fullest_log();
        if (!fullest.log) break;
        drop_oldest(fullest.log);
        // The window lets go of the line there as well.
        if (fullest.log != log) front_end().chat_lines_added(fullest.kind, fullest.name->c_str());
    }
    front_end().chat_lines_added(kind, tab.c_str());
}

void chat_add_line(ChatKind kind, const std::string& tab, ChatLineKind line_kind, const char* who,
                   const char* text, bool bridged) {
    LOBBY_LOCK_HELD();
    ChatLog* log = find_chat_log(kind, tab.c_str());
    if (!log) return;
    ChatLine line{0,
                  line_kind,
                  bridged,
                  false,
                  false,
                  cut(who ? who : "", 64),
                  cut(text ? text : "", CHAT_TEXT_LIMIT),
                  0};
    bool spoken = line_kind == ChatLineKind::said || line_kind == ChatLineKind::action;
    line.names_me = spoken && line.who != my_name && text_stands_out(line.text);
    add_to_log(kind, tab, log, std::move(line));
}

void chat_notice(const ChatTab& tab, const std::string& text) {
    LOBBY_LOCK_HELD();
    // The tab may have been closed since the request was made. chat_add_line would then drop the
    // text, so it is printed as server text.
    if (!tab.name.empty() && find_chat_log(tab.kind, tab.name.c_str()))
        chat_add_line(tab.kind, tab.name, ChatLineKind::notice, "", text.c_str());
    else
        print_server_text("", text.c_str());
}

void chat_said_in(const char* channel) {
    LOBBY_LOCK_HELD();
    last_said = channel;
}

const std::string& chat_last_said() {
    LOBBY_LOCK_HELD();
    return last_said;
}

Conversation* conversation_open(const char* user) {
    LOBBY_LOCK_HELD();
    if (Conversation* there = find_conversation(user)) return there;
    if (conversations.size() == CONVERSATIONS_LIMIT) {
        printf("A private line from %s, but %zu conversations are open: it gets no tab.\n", user,
               CONVERSATIONS_LIMIT);
        return nullptr;
    }
    auto conversation = std::make_unique<Conversation>();
    conversation->user = user;
    Conversation* made = conversation.get();
    conversations.push_back(std::move(conversation));
    front_end().chat_tab_opened(ChatKind::conversation, user);
    add_earlier_lines(ChatKind::conversation, made->user, &made->log);
    return made;
}

void conversation_close(const char* user) {
    LOBBY_LOCK_HELD();
    for (size_t i = 0; i < conversations.size(); i++)
        if (conversations[i]->user == user) {
            std::string name = user; // `user` may be the conversation's own
            log_gone(conversations[i]->log);
            conversations.erase(conversations.begin() + static_cast<ptrdiff_t>(i));
            front_end().chat_tab_closed(ChatKind::conversation, name.c_str());
            return;
        }
}

static void show_mine(const std::string& user, const std::string& text, bool action,
                      bool undelivered) {
    Conversation* conversation = conversation_open(user.c_str());
    if (!conversation) return;
    ChatLine line{0,
                  action ? ChatLineKind::action : ChatLineKind::said,
                  false,
                  false,
                  undelivered,
                  my_name,
                  cut(text.c_str(), CHAT_TEXT_LIMIT),
                  0};
    add_to_log(ChatKind::conversation, user, &conversation->log, std::move(line));
}

// A line that is to be echoed is not shown yet: it appears when the echo comes, or as undelivered
// when it is overdue, pushed out of a full queue or cut off by a new connection.
void private_line_sent(const char* user, const char* text, bool action, long long now_ms) {
    LOBBY_LOCK_HELD();
    // A server of the older protocol echoes nothing: the line shows as it goes.
    if (!todays_server()) {
        show_mine(user, text, action, false);
        return;
    }
    if (lines_waiting.size() == LINES_WAITING_LIMIT) {
        LineWaiting& oldest = lines_waiting.front();
        show_mine(oldest.user, oldest.text, oldest.action, true);
        lines_waiting.pop_front();
    }
    // Cut just as private_line_echoed cuts the echo, so a long line still compares equal.
    lines_waiting.push_back({user, cut(text, CHAT_TEXT_LIMIT), action, now_ms + ECHO_WAIT_MS});
}

void private_line_echoed(const char* user, const char* text, bool action) {
    LOBBY_LOCK_HELD();
    std::string kept = cut(text, CHAT_TEXT_LIMIT);
    // The oldest line of the same text waits for this echo; else the oldest to the user.
    auto same = [&](const LineWaiting& w) {
        return w.user == user && w.action == action && w.text == kept;
    };
    auto it = std::find_if(lines_waiting.begin(), lines_waiting.end(), same);
    // An echo whose text differs from what was sent still settles one line to that user; otherwise
    // that line would later show as undelivered beside its echo.
    if (it == lines_waiting.end())
        it = std::find_if(lines_waiting.begin(), lines_waiting.end(),
                          [&](const LineWaiting& w) { return w.user == user; });
    // An echo that matches no waiting line is still shown below, since the server has passed it
    // on.
    if (it != lines_waiting.end()) lines_waiting.erase(it);
    show_mine(user, kept, action, false);
}

void private_lines_overdue(long long now_ms) {
    LOBBY_LOCK_HELD();
    // Each line waits equally long, so with a clock that never runs back the front is due first,
    // and the loop can stop at the first line not yet due.
    while (!lines_waiting.empty() && lines_waiting.front().due_ms <= now_ms) {
        LineWaiting& oldest = lines_waiting.front();
        show_mine(oldest.user, oldest.text, oldest.action, true);
        lines_waiting.pop_front();
    }
}

size_t private_lines_waiting() {
    LOBBY_LOCK_HELD();
    return lines_waiting.size();
}

// A steady clock, so setting the system's time neither hastens nor delays the undelivered mark.
// Its values mean something only against each other.
long long chat_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void channel_list_add(const char* name, unsigned users, const char* topic) {
    LOBBY_LOCK_HELD();
    // The first entry after a finished list clears the old one, which stays readable until then.
    // Entries past the limit are dropped.
    if (list_complete) list.clear();
    list_complete = false;
    if (list.size() < CHANNEL_LIST_LIMIT)
        list.push_back({name, users, cut(topic, CHAT_TEXT_LIMIT)});
}

void channel_list_end() {
    LOBBY_LOCK_HELD();
    // Still true here when no entry came since the last end: the new list is empty, so the old one
    // must go.
    if (list_complete) list.clear();
    list_complete = true;
    front_end().chat_channel_list_changed();
}

const std::vector<ChannelListEntry>& channel_list() {
    LOBBY_LOCK_HELD();
    return list;
}

void ignore_list_begin() {
    LOBBY_LOCK_HELD();
    ignores.clear();
}

// A user already listed gets the new reason, even when the list is full; only new entries count
// against the limit.
void ignore_list_add(const char* user, const char* reason) {
    LOBBY_LOCK_HELD();
    std::string why = cut(reason, CHAT_TEXT_LIMIT);
    for (IgnoreEntry& e : ignores)
        if (e.user == user) {
            e.reason = why;
            return;
        }
    if (ignores.size() < IGNORE_LIST_LIMIT) ignores.push_back({user, why});
}

void ignore_list_remove(const char* user) {
    LOBBY_LOCK_HELD();
    ignores.erase(std::remove_if(ignores.begin(), ignores.end(),
                                 [&](const IgnoreEntry& e) { return e.user == user; }),
                  ignores.end());
}

const std::vector<IgnoreEntry>& ignore_list() {
    LOBBY_LOCK_HELD();
    return ignores;
}

void remember_channels(const std::string& server,
                       const std::vector<RememberedChannel>& channels_to_remember) {
    LOBBY_LOCK_HELD();
    std::vector<RememberedChannel>& here = remembered_here(server);
    here.clear();
    for (const RememberedChannel& r : channels_to_remember) {
        const char* name = channel_name(r.name.c_str());
        if (!name || is_battle_channel(name) || here.size() == CHANNELS_LIMIT) continue;
        bool twice = std::any_of(here.begin(), here.end(),
                                 [&](const RememberedChannel& m) { return m.name == name; });
        if (!twice) here.push_back({name, r.key});
    }
    remembered_changed();
}

std::vector<RememberedChannel> remembered_channels() {
    LOBBY_LOCK_HELD();
    const RememberedServer* here = remembered_at(server_here);
    return here ? here->channels : std::vector<RememberedChannel>{};
}

std::vector<RememberedServer> remembered_channels_at_end() {
    std::lock_guard<std::mutex> hold(remembered_mutex);
    return remembered_copy;
}

// ------------------------------------------------------------ local time

static long long system_local_minute() {
    // The C library's clock and local time read the time zone at each call
    // (Wine's, from the registry), which costs a line several times all the
    // rest of its way: the system clock is read through the standard
    // library's, and the local time once a minute, per thread.
    thread_local long long cached_for = -1;
    thread_local long long cached = 0;
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (cached_for >= 0 && seconds / 60 == cached_for / 60) return cached;
    cached_for = seconds;
    time_t now = static_cast<time_t>(seconds);
    struct tm local {};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) return 0;
#else
    if (!localtime_r(&now, &local)) return 0;
#endif
    using namespace std::chrono;
    auto date =
        sys_days(year(local.tm_year + 1900) / month(static_cast<unsigned>(local.tm_mon + 1)) /
                 day(static_cast<unsigned>(local.tm_mday)));
    cached = date.time_since_epoch().count() * 1440LL + local.tm_hour * 60 + local.tm_min;
    return cached;
}

long long chat_local_minute() { return local_clock ? local_clock() : system_local_minute(); }

void set_chat_local_clock(long long (*clock)()) { local_clock = clock; }

std::string chat_time_text(long long minute) {
    long long in_day = ((minute % 1440) + 1440) % 1440;
    char text[8];
    snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(in_day / 60),
             static_cast<int>(in_day % 60));
    return text;
}

std::string chat_date_time_text(long long minute) {
    using namespace std::chrono;
    long long days = minute >= 0 ? minute / 1440 : (minute - 1439) / 1440;
    year_month_day date{sys_days(std::chrono::days(days))};
    char text[16];
    snprintf(text, sizeof text, "%04d-%02u-%02u ", static_cast<int>(date.year()),
             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text + chat_time_text(minute);
}

// ------------------------------------------------------------ logs on disk

void set_chat_disk(const ChatDisk* disk) { chat_disk = disk; }

std::string chat_line_for_disk(const ChatLine& line) {
    std::string who = line.who + (line.bridged ? " (bridged)" : "");
    std::string out = "[" + chat_date_time_text(line.at) + "] ";
    switch (line.kind) {
    case ChatLineKind::said:
        out += "<" + who + "> " + line.text;
        break;
    case ChatLineKind::action:
        out += "* " + who + " " + line.text;
        break;
    case ChatLineKind::notice:
    case ChatLineKind::my_join:
        out += "-- " + line.text;
        break;
    case ChatLineKind::joined:
        out += "--> " + who + " joined";
        break;
    case ChatLineKind::left:
        out += "<-- " + who + " left" + (line.text.empty() ? "" : " (" + line.text + ")");
        break;
    case ChatLineKind::earlier:
        return line.text;
    }
    if (line.undelivered) out += "  [not delivered]";
    return out;
}

// ------------------------------------------------------- name completion

static bool starts_with_letter_case_aside(const std::string& name, const std::string& prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (lower(name[i]) != lower(prefix[i])) return false;
    return true;
}

std::vector<std::string> chat_tab_names(const ChatTab& tab) {
    LOBBY_LOCK_HELD();
    std::vector<std::string> names;
    if (tab.kind == ChatKind::conversation) {
        if (find_conversation(tab.name.c_str())) names.push_back(tab.name);
    } else if (const Channel* channel = find_channel(tab.name.c_str())) {
        names.reserve(channel->members.size());
        for (const auto& [name, member] : channel->members)
            if (name != my_name) names.push_back(name);
    }
    return names;
}

bool complete_name(const std::string& line, size_t caret, const std::vector<std::string>& names,
                   NameCompletion* completion) {
    caret = std::min(caret, line.size());
    bool again =
        !completion->chosen.empty() && completion->line == line && completion->caret == caret;
    size_t word_start = completion->word_start;
    std::string typed = completion->typed;
    if (!again) {
        if (caret == 0 || line[caret - 1] == ' ' || line[caret - 1] == '\t') return false;
        size_t space = line.find_last_of(" \t", caret - 1);
        word_start = space == std::string::npos ? 0 : space + 1;
        typed = line.substr(word_start, caret - word_start);
    }
    std::vector<std::string> fits;
    for (const std::string& name : names)
        if (starts_with_letter_case_aside(name, typed)) fits.push_back(name);
    if (fits.empty()) return false;
    std::sort(fits.begin(), fits.end(), MemberOrder());
    fits.erase(std::unique(fits.begin(), fits.end()), fits.end());
    const std::string* chosen = &fits.front();
    if (again) {
        auto next = std::upper_bound(fits.begin(), fits.end(), completion->chosen, MemberOrder());
        chosen = next == fits.end() ? &fits.front() : &*next;
    }
    // What the Tab before put in, or what was typed, gives way to the name.
    std::string suffix = word_start == 0 ? ": " : " ";
    std::string head = line.substr(0, word_start);
    std::string completed = head + *chosen + suffix;
    NameCompletion done;
    done.line = completed + line.substr(caret);
    done.caret = completed.size();
    done.word_start = word_start;
    done.typed = typed;
    done.chosen = *chosen;
    *completion = std::move(done);
    return true;
}
