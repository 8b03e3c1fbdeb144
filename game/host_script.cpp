#include "game/host_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

// A lobby name (letters, digits, "_", "[" and "]"): the brackets stand
// inside a value, where the engine reads them as text.
static bool script_name(const std::string& name) {
    if (name.empty() || name.size() > 40) return false;
    for (unsigned char c : name)
        if (!isalnum(c) && !strchr("_[]", c)) return false;
    return true;
}

// Any other text: nothing that the engine's format reads as syntax.
static bool script_text(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || strchr(";{}[]=", c)) return false;
    return true;
}

static bool option_key(const std::string& key) {
    if (key.empty()) return false;
    for (unsigned char c : key)
        if (!(islower(c) || isdigit(c) || c == '_')) return false;
    return true;
}

static std::string fraction(unsigned units) {
    char text[16];
    snprintf(text, sizeof text, "%.3f", std::min(units, 200u) / 200.0);
    return text;
}

static std::string colour_text(uint32_t colour) {
    char text[32];
    snprintf(text, sizeof text, "%.3f %.3f %.3f", (colour & 255) / 255.0,
             ((colour >> 8) & 255) / 255.0, ((colour >> 16) & 255) / 255.0);
    return text;
}

// Dense numbers for the lobby's, in the lobby's order.
struct Numbering {
    std::map<unsigned, unsigned> dense;
    void add(unsigned lobby) { dense.emplace(lobby, 0); }
    void finish() {
        unsigned next = 0;
        for (auto& [lobby, number] : dense) number = next++;
    }
};

struct Team {
    unsigned ally = 0, side = 0, handicap = 0;
    uint32_t colour = 0;
    int leader = -1;
};

std::string host_script(const HostGame& g, std::string* refusal) {
    auto refuse = [&](const std::string& why) {
        if (refusal) *refusal = why;
        return std::string();
    };
    if (!script_name(g.my_name)) return refuse("my name cannot be carried");
    for (unsigned char c : g.host_ip)
        if (!isalnum(c) && !strchr(".:-", c)) return refuse("the host's address cannot be carried");
    if (!script_text(g.game) || g.game.empty()) return refuse("the game's name cannot be carried");
    if (!script_text(g.map) || g.map.empty()) return refuse("the map's name cannot be carried");

    Numbering teams, allies;
    std::map<std::string, int> player_number;
    for (size_t i = 0; i < g.players.size(); i++) {
        const ScriptPlayer& p = g.players[i];
        if (!script_name(p.name)) return refuse("a player's name cannot be carried");
        if (!script_text(p.password) || !script_text(p.country))
            return refuse("the values of " + p.name + " cannot be carried");
        if (!player_number.emplace(p.name, static_cast<int>(i)).second)
            return refuse(p.name + " is in the battle twice");
        if (!p.spectator) {
            teams.add(p.team & 15);
            allies.add(p.ally & 15);
        }
    }
    for (const ScriptBot& b : g.bots) {
        if (!script_name(b.name) || !script_text(b.short_name) || b.short_name.empty() ||
            !script_text(b.version))
            return refuse("a bot's name or AI cannot be carried");
        if (!player_number.count(b.owner))
            return refuse("the bot " + b.name + " has no owner here");
        teams.add(b.team & 15);
        allies.add(b.ally & 15);
    }
    teams.finish();
    allies.finish();

    std::map<unsigned, Team> team_of; // by dense number
    for (const ScriptPlayer& p : g.players) {
        if (p.spectator) continue;
        Team& t = team_of[teams.dense[p.team & 15]];
        if (t.leader < 0)
            t = {allies.dense[p.ally & 15], p.side, p.handicap, p.colour, player_number[p.name]};
    }
    for (const ScriptBot& b : g.bots) {
        Team& t = team_of[teams.dense[b.team & 15]];
        if (t.leader < 0)
            t = {allies.dense[b.ally & 15], b.side, b.handicap, b.colour, player_number[b.owner]};
    }

    std::string s = "[GAME]\n{\n";
    auto field = [&](const std::string& key, const std::string& value) {
        s += "\t" + key + "=" + value + ";\n";
    };
    field("HostIP", g.host_ip);
    field("HostPort", std::to_string(g.port));
    field("IsHost", "1");
    field("MyPlayerName", g.my_name);
    field("GameType", g.game);
    field("MapName", g.map);
    if (g.game_hash) field("ModHash", std::to_string(g.game_hash));
    if (g.map_hash) field("MapHash", std::to_string(g.map_hash));
    if (g.start_delay) field("GameStartDelay", std::to_string(g.start_delay));
    field("StartPosType", std::to_string(std::min(g.start_pos_type, 3u)));
    field("NumPlayers", std::to_string(g.players.size()));
    field("NumTeams", std::to_string(team_of.size()));
    field("NumAllyTeams", std::to_string(allies.dense.size()));

    for (size_t i = 0; i < g.players.size(); i++) {
        const ScriptPlayer& p = g.players[i];
        s += "\t[PLAYER" + std::to_string(i) + "]\n\t{\n";
        auto inner = [&](const std::string& key, const std::string& value) {
            s += "\t\t" + key + "=" + value + ";\n";
        };
        inner("Name", p.name);
        if (!p.password.empty()) inner("Password", p.password);
        inner("Spectator", p.spectator ? "1" : "0");
        if (!p.spectator) inner("Team", std::to_string(teams.dense[p.team & 15]));
        if (!p.country.empty()) inner("CountryCode", p.country);
        inner("Rank", std::to_string(p.rank));
        s += "\t}\n";
    }
    for (size_t i = 0; i < g.bots.size(); i++) {
        const ScriptBot& b = g.bots[i];
        s += "\t[AI" + std::to_string(i) + "]\n\t{\n";
        s += "\t\tName=" + b.name + ";\n\t\tShortName=" + b.short_name + ";\n";
        if (!b.version.empty()) s += "\t\tVersion=" + b.version + ";\n";
        s += "\t\tTeam=" + std::to_string(teams.dense[b.team & 15]) + ";\n";
        s += "\t\tHost=" + std::to_string(player_number[b.owner]) + ";\n\t}\n";
    }
    for (const auto& [number, t] : team_of) {
        s += "\t[TEAM" + std::to_string(number) + "]\n\t{\n";
        s += "\t\tTeamLeader=" + std::to_string(t.leader) + ";\n";
        s += "\t\tAllyTeam=" + std::to_string(t.ally) + ";\n";
        s += "\t\tRGBColor=" + colour_text(t.colour) + ";\n";
        std::string side = t.side < g.sides.size() ? g.sides[t.side] : "";
        if (!script_text(side)) return refuse("a side's name cannot be carried");
        if (!side.empty()) s += "\t\tSide=" + side + ";\n";
        s += "\t\tHandicap=" + std::to_string(std::min(t.handicap, 100u)) + ";\n\t}\n";
    }
    for (const auto& [lobby, number] : allies.dense) {
        s += "\t[ALLYTEAM" + std::to_string(number) + "]\n\t{\n\t\tNumAllies=0;\n";
        const ScriptBox& box = g.boxes[lobby];
        if (box.left || box.top || box.right || box.bottom) {
            s += "\t\tStartRectLeft=" + fraction(box.left) + ";\n";
            s += "\t\tStartRectTop=" + fraction(box.top) + ";\n";
            s += "\t\tStartRectRight=" + fraction(box.right) + ";\n";
            s += "\t\tStartRectBottom=" + fraction(box.bottom) + ";\n";
        }
        s += "\t}\n";
    }
    for (auto [section, options] :
         {std::pair{"MODOPTIONS", &g.mod_options}, std::pair{"MAPOPTIONS", &g.map_options}}) {
        s += std::string("\t[") + section + "]\n\t{\n";
        for (const auto& [key, value] : *options) {
            if (!option_key(key) || !script_text(value))
                return refuse("the option " + key + " cannot be carried");
            s += "\t\t" + key + "=" + value + ";\n";
        }
        s += "\t}\n";
    }
    s += "\tNumRestrictions=" + std::to_string(g.disabled_units.size()) + ";\n";
    s += "\t[RESTRICT]\n\t{\n";
    for (size_t i = 0; i < g.disabled_units.size(); i++) {
        if (!script_text(g.disabled_units[i]) || g.disabled_units[i].empty())
            return refuse("a unit's name cannot be carried");
        s += "\t\tUnit" + std::to_string(i) + "=" + g.disabled_units[i] + ";\n";
        s += "\t\tLimit" + std::to_string(i) + "=0;\n";
    }
    s += "\t}\n}\n";
    return s;
}
