#include "protocol/host_room.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lobby/chat.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "protocol/host_commands.h"

bool i_host_my_battle() {
    LOBBY_LOCK_HELD();
    const Battle* battle = my_battle();
    return battle && my_name[0] && strcmp(battle->founder, my_name) == 0;
}

static int in_map(int value) { return std::clamp(value, 0, 200); }

static bool has_box(unsigned ally) {
    const StartRect& r = start_rects[ally];
    return r.left || r.top || r.right || r.bottom;
}

int host_add_start_box(int x0, int y0, int x1, int y1) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle()) return -1;
    int left = in_map(std::min(x0, x1)), right = in_map(std::max(x0, x1));
    int top = in_map(std::min(y0, y1)), bottom = in_map(std::max(y0, y1));
    if (left == right || top == bottom) return -1;
    for (unsigned ally = 0; ally < 16; ally++) {
        if (has_box(ally)) continue;
        send_add_start_rect(ally, static_cast<unsigned>(left), static_cast<unsigned>(top),
                            static_cast<unsigned>(right), static_cast<unsigned>(bottom));
        return static_cast<int>(ally);
    }
    return -1;
}

int host_remove_start_box_at(int x, int y) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle()) return -1;
    for (int ally = 15; ally >= 0; ally--) {
        const StartRect& r = start_rects[ally];
        if (!has_box(static_cast<unsigned>(ally))) continue;
        if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
        send_remove_start_rect(static_cast<unsigned>(ally));
        return ally;
    }
    return -1;
}

bool host_set_start_pos_type(unsigned value) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle()) return false;
    bool offered = std::any_of(std::begin(START_POS_TYPES), std::end(START_POS_TYPES),
                               [value](const StartPosType& t) { return t.value == value; });
    return offered && send_script_tags({{"game/startpostype", std::to_string(value)}});
}

// A bot's name goes on the line as a word and into the start script as a
// value: only letters, digits and "_", whatever a user's name may hold more.
static bool bot_name(const std::string& name) {
    if (name.empty() || name.size() > 20) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

std::string bot_refusal(const BotChoice& bot) {
    LOBBY_LOCK_HELD();
    Battle* battle = my_battle();
    if (!battle) return "You are in no battle";
    if (!bot_name(bot.name)) return "A bot's name is 1 to 20 letters, digits and \"_\"";
    if (find_bot(battle, bot.name.c_str())) return "A bot of that name is in the battle already";
    if (battle->bot_count >= BOTS_LIMIT) return "The battle has as many bots as it may";
    if (bot.ai.short_name.empty()) return "No AI chosen";
    if (bot.ally > 15 || bot.team > 15 || bot.side > 15) return "Teams and sides are 1 to 16";
    return "";
}

static uint32_t bot_status(unsigned team, unsigned ally, unsigned side) {
    return STATUS_PLAYER | (team & 15) << STATUS_TEAM_SHIFT | (ally & 15) << STATUS_ALLY_SHIFT |
           (side & 15) << STATUS_SIDE_SHIFT;
}

bool host_add_bot(const BotChoice& bot) {
    LOBBY_LOCK_HELD();
    if (!bot_refusal(bot).empty()) return false;
    return send_add_bot(bot.name.c_str(), bot_status(bot.team, bot.ally, bot.side), bot.colour,
                        bot.ai.short_name.c_str(), bot.ai.version.c_str());
}

bool may_change_bot(const char* name) {
    LOBBY_LOCK_HELD();
    const BotEntry* bot = find_bot(my_battle(), name);
    return bot && (i_host_my_battle() || strcmp(bot->owner, my_name) == 0);
}

bool remove_my_bot(const char* name) {
    LOBBY_LOCK_HELD();
    return may_change_bot(name) && send_remove_bot(name);
}

bool change_bot(const char* name, BotField field, unsigned value) {
    LOBBY_LOCK_HELD();
    if (!may_change_bot(name) || value > 15) return false;
    const BotEntry* bot = find_bot(my_battle(), name);
    unsigned team = status_team(bot->status), ally = status_ally(bot->status),
             side = status_side(bot->status);
    switch (field) {
    case BotField::team:
        team = value;
        break;
    case BotField::ally:
        ally = value;
        break;
    case BotField::side:
        side = value;
        break;
    }
    uint32_t status = (bot->status & ~(15u << STATUS_TEAM_SHIFT | 15u << STATUS_ALLY_SHIFT |
                                       15u << STATUS_SIDE_SHIFT)) |
                      bot_status(team, ally, side);
    return send_update_bot(name, status, static_cast<uint32_t>(bot->colour));
}

bool host_player_action(const char* user, PlayerAction action, uint32_t value) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle() || !user || !find_player(my_battle(), user)) return false;
    switch (action) {
    case PlayerAction::kick:
        // The founder leaves by closing the room; a kick of himself would close the battle.
        return strcmp(user, my_name) != 0 && send_kick(user);
    case PlayerAction::spectator:
        return send_force_spectator(user);
    case PlayerAction::team:
        return value <= 15 && send_force_team(user, value);
    case PlayerAction::ally:
        return value <= 15 && send_force_ally(user, value);
    case PlayerAction::colour:
        return value <= 0xffffff && send_force_colour(user, value);
    }
    return false;
}

// The spectators as the server last told them: UPDATEBATTLEINFO carries them back.
static bool update_info(bool locked, uint32_t map_hash, const char* map) {
    if (!i_host_my_battle()) return false;
    const Battle* battle = my_battle();
    return send_update_battle_info(battle->spectators, locked, map_hash, map);
}

bool host_set_locked(bool locked) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle()) return false;
    const Battle* battle = my_battle();
    return update_info(locked, battle->map_hash, battle->map);
}

bool host_change_map(const CatalogueItem& map) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle()) return false;
    return update_info(my_battle()->locked != 0, map.checksum, map.name.c_str());
}

// A number as the engine reads it back: decimal, no exponent, no blank.
static bool plain_number(const std::string& text, double* value) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    char* end = nullptr;
    errno = 0;
    *value = strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(*value);
}

std::string option_value_refusal(const ContentOption& option, const std::string& value) {
    switch (option.type) {
    case OptionType::boolean:
        return value == "0" || value == "1" ? "" : "The value is 0 (off) or 1 (on)";
    case OptionType::number: {
        double number = 0;
        if (!plain_number(value, &number)) return "The value is a number";
        if (number < option.min || number > option.max) return "The value is out of bounds";
        return "";
    }
    case OptionType::list:
        for (const OptionItem& item : option.items)
            if (item.key == value) return "";
        return "The value is none of the list's";
    }
    return "The option is of no kind offered";
}

bool host_set_option(OptionScope scope, const ContentOption& option, const std::string& value) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle() || !option_value_refusal(option, value).empty()) return false;
    std::string key =
        (scope == OptionScope::game ? "game/modoptions/" : "game/mapoptions/") + option.key;
    for (char c : key)
        if (c >= 'A' && c <= 'Z') return false;
    return send_script_tags({{key, value}});
}

static bool unit_name(const std::string& name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

bool host_set_disabled_units(const std::vector<std::string>& before,
                             const std::vector<std::string>& after) {
    LOBBY_LOCK_HELD();
    if (!i_host_my_battle() || !std::all_of(after.begin(), after.end(), unit_name)) return false;
    auto in = [](const std::vector<std::string>& set, const std::string& name) {
        return std::find(set.begin(), set.end(), name) != set.end();
    };
    bool enabled_again = std::any_of(before.begin(), before.end(),
                                     [&](const std::string& u) { return !in(after, u); });
    std::vector<std::string> to_disable;
    for (const std::string& unit : after)
        if ((enabled_again || !in(before, unit)) && !in(to_disable, unit))
            to_disable.push_back(unit);
    if (enabled_again) send_enable_all_units();
    if (!to_disable.empty()) send_disable_units(to_disable);
    return enabled_again || !to_disable.empty();
}
