#include "game/host_game.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "content/content.h"
#include "lobby/lobby.h"
#include "lobby/lobby_lock.h"
#include "lobby/server.h"

static bool has_prefix(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The tags that become the script's sections; the others are left to the
// engine's own defaults. The key is left as it came: host_script refuses one
// it cannot carry.
static void take_tags(HostGame* g) {
    static const char mod[] = "game/modoptions/", map[] = "game/mapoptions/",
                      restrict[] = "game/restrict/";
    for (const auto& [key, value] : script_tag_values()) {
        if (key == "game/startpostype")
            g->start_pos_type = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10));
        else if (has_prefix(key, mod))
            g->mod_options.emplace_back(key.substr(sizeof mod - 1), value);
        else if (has_prefix(key, map))
            g->map_options.emplace_back(key.substr(sizeof map - 1), value);
        else if (has_prefix(key, restrict) && value == "0")
            g->disabled_units.push_back(key.substr(sizeof restrict - 1));
    }
}

HostGame host_game_of_my_battle() {
    LOBBY_LOCK_HELD();
    HostGame g;
    const Battle* battle = my_battle();
    if (!battle) return g;
    g.my_name = my_name;
    g.port = battle->host_port;
    g.game = battle->mod;
    g.game_hash = battle->mod_hash;
    g.map = battle->map;
    g.map_hash = battle->map_hash;
    for (const PlayerEntry* p = battle->players; p; p = p->next) {
        ScriptPlayer player;
        player.name = p->name;
        player.password = p->script_password;
        if (const User* user = find_user(p->name)) {
            player.country = user->country;
            player.rank = client_rank(user->status);
        }
        player.spectator = !(p->status & STATUS_PLAYER);
        player.team = status_team(p->status);
        player.ally = status_ally(p->status);
        player.side = status_side(p->status);
        player.handicap = status_handicap(p->status);
        player.colour = static_cast<uint32_t>(p->colour) & 0xffffff;
        g.players.push_back(player);
    }
    for (const BotEntry* b = battle->bots; b; b = b->next) {
        ScriptBot bot;
        bot.name = b->name;
        bot.owner = b->owner;
        const char* bar = strchr(b->ai, '|');
        bot.short_name = bar ? std::string(b->ai, bar) : b->ai;
        bot.version = bar ? bar + 1 : "";
        bot.team = status_team(b->status);
        bot.ally = status_ally(b->status);
        bot.side = status_side(b->status);
        bot.handicap = status_handicap(b->status);
        bot.colour = static_cast<uint32_t>(b->colour) & 0xffffff;
        g.bots.push_back(bot);
    }
    for (unsigned ally = 0; ally < 16; ally++)
        g.boxes[ally] = {start_rects[ally].left, start_rects[ally].top, start_rects[ally].right,
                         start_rects[ally].bottom};
    for (int side = 0; side < 16; side++) {
        const char* name = content_side_name(battle->mod, side);
        if (!name || !*name) break;
        g.sides.emplace_back(name);
    }
    take_tags(&g);
    size_t tagged = g.disabled_units.size();
    for (const std::string& unit : disabled_units())
        if (std::find(g.disabled_units.begin(), g.disabled_units.begin() + tagged, unit) ==
            g.disabled_units.begin() + tagged)
            g.disabled_units.push_back(unit);
    return g;
}
