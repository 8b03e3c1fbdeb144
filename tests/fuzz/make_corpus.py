#!/usr/bin/env python3
"""Writes the seed corpus of the dispatch fuzz target: server sessions as the
client could receive them, well-formed and not. The first byte of each file
picks how the fuzz target cuts the rest into receives (its low three bits:
0 full receives, 1 byte by byte, 2..7 random sizes up to 2, 5, 13, 64, 700
and 4096 bytes).

    tests/fuzz/make_corpus.py [folder]   (default: tests/fuzz/corpus)
"""
import os
import sys

TAB = "\t"


def battle(id, founder, map="Glacier Pass", title="Friday night", mod="Iron Tide",
           map_hash=100, ip="10.0.0.7", port=8452, max_players=16, passworded=0, rank=0):
    return (f"BATTLEOPENED {id} 0 0 {founder} {ip} {port} {max_players} {passworded} {rank} "
            f"{map_hash} {map}{TAB}{title}{TAB}{mod}")


def users(*names):
    return [f"ADDUSER {n} {c} {cpu}" for n, c, cpu in names]


GREETING = ["TASserver 0.35 * 8201 0", "ACCEPTED me",
            "MOTD Welcome to the test lobby.", "MOTD   Be nice.", "MOTD"]

SESSIONS = {
    # A login: greeting, users, battles with founders, joins, statuses.
    "login_burst": ("0", GREETING + users(
        ("me", "DE", 2400), ("alice", "US", 3000), ("bob", "FR", 1800), ("carol", "SE", 2200),
        ("dave", "PL", 0), ("erin", "BR", 4100), ("frank", "??", 999), ("[Clan]grace", "NL", 2600),
    ) + [
        battle(1, "alice"),
        battle(2, "bob", map="Red Mesa", title="1v1 only", mod="Zero Mod", map_hash=3000000000,
               passworded=1),
        battle(7, "erin", map="Unknown Map", title="noobs welcome", map_hash=555, ip="192.168.1.20"),
        "JOINEDBATTLE 1 carol", "JOINEDBATTLE 1 dave", "JOINEDBATTLE 2 frank",
        "JOINEDBATTLE 7 [Clan]grace",
        "CLIENTSTATUS alice 4", "CLIENTSTATUS bob 1", "CLIENTSTATUS carol 8", "CLIENTSTATUS erin 29",
        "CLIENTBATTLESTATUS carol 1026 16711680", "CLIENTBATTLESTATUS dave 4195362 255",
        "UPDATEBATTLEINFO 1 1 0 100 Glacier Pass", "UPDATEBATTLEINFO 7 0 1 556 Other Map",
        "LOGININFOEND", "PONG",
    ]),
    # Joining a battle and everything that happens in the room, up to the start.
    "join_my_battle": ("1", GREETING[:2] + users(("me", "DE", 2400), ("alice", "US", 3000),
                                                 ("bob", "FR", 1800)) + [
        battle(3, "alice", map="Glacier Pass", mod="Iron Tide", map_hash=100),
        "LOGININFOEND",
        "JOINBATTLE 3 200", "JOINEDBATTLE 3 me", "REQUESTBATTLESTATUS",
        "CLIENTBATTLESTATUS alice 1030 255", "CLIENTBATTLESTATUS me 4195328 0",
        "SETSCRIPTTAGS game/startpostype=2\tgame/modoptions/maxunits=500",
        "ADDSTARTRECT 0 0 0 60 200", "ADDSTARTRECT 1 140 0 200 200",
        "JOINEDBATTLE 3 bob", "CLIENTBATTLESTATUS bob 1094 65280",
        "SAIDBATTLE alice gl hf", "UPDATEBATTLEINFO 3 0 0 100 Glacier Pass",
        "UPDATEBATTLEINFO 3 1 0 101 Glacier Pass v2", "REQUESTBATTLESTATUS",
        "REMOVESTARTRECT 1", "CLIENTSTATUS bob 1", "CLIENTSTATUS alice 1", "CLIENTSTATUS alice 0",
        "LEFTBATTLE 3 bob", "LEFTBATTLE 3 me",
    ]),
    # Status numbers at and past their widths, for users in and out of my battle.
    "statuses": ("2", users(("me", "DE", 1), ("alice", "US", 2), ("zed", "XX", 3)) + [
        battle(4, "alice"), "JOINEDBATTLE 4 me",
        "CLIENTSTATUS alice 257", "CLIENTSTATUS alice -1", "CLIENTSTATUS alice 3000000000",
        "CLIENTSTATUS alice 0", "CLIENTSTATUS alice 1", "CLIENTSTATUS zed 1", "CLIENTSTATUS nobody 1",
        "CLIENTSTATUS alice", "CLIENTSTATUS alice  5", "CLIENTSTATUS alice x",
        "CLIENTBATTLESTATUS me -1 0", "CLIENTBATTLESTATUS alice 4294967295",
        "CLIENTBATTLESTATUS alice 99999999999999999999", "CLIENTBATTLESTATUS zed 1024 0",
        "CLIENTBATTLESTATUS alice", "CLIENTBATTLESTATUS", "CLIENTBATTLESTATUS nobody 2",
        "REQUESTBATTLESTATUS", "JOINBATTLE 4 -5", "REQUESTBATTLESTATUS", "JOINBATTLE 4 3000000000",
        "JOINBATTLE 4", "JOINBATTLE 99 200",
    ]),
    # Start areas at every edge of the ally team range and of the numbers.
    "start_rects": ("3", users(("me", "DE", 1), ("host", "US", 2)) + [
        battle(5, "host"), "JOINEDBATTLE 5 me",
        "ADDSTARTRECT 0 0 0 100 100", "ADDSTARTRECT 15 100 100 200 200", "ADDSTARTRECT 16 1 2 3 4",
        "ADDSTARTRECT -1 1 2 3 4", "ADDSTARTRECT 4294967295 1 2 3 4", "ADDSTARTRECT 4294967296 9 9 9 9",
        "ADDSTARTRECT 3 7 8", "ADDSTARTRECT 3 65535 65536 -1 300", "ADDSTARTRECT 2",
        "ADDSTARTRECT 2 ", "ADDSTARTRECT 2  x", "ADDSTARTRECT", "ADDSTARTRECT x 1 2 3 4",
        "ADDSTARTRECT \v 1", "ADDSTARTRECT \t7 5 6 7 8", "ADDSTARTRECT +4 1 1 1 1",
        "REMOVESTARTRECT 3", "REMOVESTARTRECT 16", "REMOVESTARTRECT -1", "REMOVESTARTRECT",
        "REMOVESTARTRECT  15", "REMOVESTARTRECT 0 junk", "LEFTBATTLE 5 me",
        "ADDSTARTRECT 1 10 10 20 20", "JOINEDBATTLE 5 me",
    ]),
    # Chat of every kind, with and without text.
    "chat": ("4", users(("me", "DE", 1), ("alice", "US", 2)) + [
        "SAIDBATTLE alice hello there", "SAIDBATTLEEX alice waves", "SAIDPRIVATE alice psst, me",
        "SAIDPRIVATE alice", "SAIDBATTLE", "SAIDBATTLE  two blanks", "SAIDBATTLE alice   spaced   out ",
        "SAIDBATTLE alice tab\there", "SAIDPRIVATE nobody who?", "SETSCRIPTTAGS", "SETSCRIPTTAGS  a=1",
        "MOTD %s %n %x", "SAIDBATTLE alice %s%s%s%n",
    ]),
    # Lines that no handler can use.
    "malformed": ("5", [
        "", " ", "   ", "motd lower case", "MOTD\tafter a tab", "UNKNOWN", "UNKNOWN with text",
        "UNKNOWN  two blanks", "  BATTLEOPENED", "BATTLEOPENED", "BATTLEOPENED ", "BATTLEOPENED x y z",
        "BATTLEOPENED 1", "BATTLEOPENED 1 0 0", "BATTLECLOSED", "BATTLECLOSED x", "UPDATEBATTLEINFO",
        "UPDATEBATTLEINFO 1", "ADDUSER", "ADDUSER ", "ADDUSER  ", "REMOVEUSER", "REMOVEUSER ",
        "JOINEDBATTLE", "JOINEDBATTLE 1", "LEFTBATTLE", "LEFTBATTLE x y", "JOINBATTLE",
        "LOGININFOEND extra words", "TASserver", "ACCEPTED", "PONG extra", "\x7f\x80\xff",
        "ADDUSER \xe9l\xe8ve FR 1", "JOINEDBATTLE 0 \xe9l\xe8ve", battle(0, "\xe9l\xe8ve"),
        "JOINEDBATTLE 0 \xe9l\xe8ve", "BATTLECLOSED 0", "REMOVEUSER \xe9l\xe8ve",
    ]),
    # Every text longer than its field, and lines longer than one receive.
    "long_fields": ("6", users(("me", "DE", 1), ("n" * 20, "DE", 1), ("N" * 40, "DEU", 1),
                               ("x", "C" * 300, 4294967296)) + [
        battle(8, "N" * 40, ip="123.123.123.123.123", map="M" * 200, title="T" * 129,
               mod="D" * 128),
        battle(9, "n" * 20, map="m" * 128, title="", mod="Iron Tide"),
        "JOINEDBATTLE 8 " + "N" * 20, "JOINEDBATTLE 8 " + "n" * 20, "JOINEDBATTLE 8 " + "N" * 40,
        "UPDATEBATTLEINFO 8 1 1 7 " + "Q" * 300, "SAIDBATTLE me " + "long " * 200,
        "MOTD " + "=" * 5000, "SETSCRIPTTAGS " + "k=v\t" * 300, "REMOVEUSER " + "N" * 40,
        "REMOVEUSER " + "N" * 20, "LOGININFOEND",
    ]),
    # One line almost four receive buffers long: the framing's buffer grows for it
    # and gives the memory back after it.
    "long_line": ("7", ["ADDUSER me DE 1", "SAIDPRIVATE me " + "0123456789abcdef" * 990,
                        "SAIDPRIVATE me short again", "PONG"]),
    # A session with CR LF line ends: the carriage return stays in the line.
    "crlf": ("7", GREETING[:2] + users(("me", "DE", 1), ("alice", "US", 2)) + [
        battle(10, "alice"), "JOINEDBATTLE 10 me", "CLIENTSTATUS alice 1", "PONG",
        "ADDSTARTRECT 0 1 2 3 4", "REMOVESTARTRECT 0", "REMOVEUSER alice", "LOGININFOEND",
        "LEFTBATTLE 10 me", "BATTLECLOSED 10",
    ], "\r\n"),
    # NUL bytes inside lines end the text that the dispatcher sees.
    "nuls": ("8", users(("me", "DE", 1), ("alice", "US", 2)) + [
        "\0", "\0\0\0", "ADDUSER bob\0 DE 1", "ADDUSER \0carol DE 1", battle(11, "alice") + "\0junk",
        "JOINEDBATTLE 11 me\0", "JOINEDBATTLE 11\0 alice", "REMOVESTARTRECT\0 1",
        "ADDSTARTRECT 1 1\0 2 3 4", "SAIDBATTLE alice hi\0there", "BATTLECLOSED 11\0",
        "BATTLECLOSED 11",
    ]),
    # Battles closed under their players, users removed from battles, me among them.
    "leave_and_close": ("9", users(("me", "DE", 1), ("alice", "US", 2), ("bob", "FR", 3)) + [
        battle(12, "alice"), battle(13, "bob"), "JOINEDBATTLE 12 me", "JOINEDBATTLE 12 bob",
        "JOINBATTLE 12 200", "BATTLECLOSED 12", "REQUESTBATTLESTATUS", "CLIENTBATTLESTATUS me 1",
        "LEFTBATTLE 12 me", "JOINEDBATTLE 13 me", "REMOVEUSER bob", "REMOVEUSER bob",
        "REMOVEUSER alice ", "CLIENTSTATUS me 1", "REMOVEUSER me", "LEFTBATTLE 13 me",
        "BATTLECLOSED 13", "BATTLECLOSED 13", "LOGININFOEND",
    ]),
    # Names and ids announced twice; the same user joining twice.
    "duplicates": (":", users(("me", "DE", 1), ("alice", "US", 2), ("alice", "GB", 3)) + [
        battle(14, "alice"), battle(14, "me", title="second of the same id"), "JOINEDBATTLE 14 me",
        "JOINEDBATTLE 14 me", "JOINEDBATTLE 14 alice", "CLIENTBATTLESTATUS me 2",
        "LEFTBATTLE 14 me", "BATTLECLOSED 14", "LOGININFOEND", "BATTLECLOSED 14", "REMOVEUSER alice",
        "REMOVEUSER alice", "REMOVEUSER alice",
    ]),
    # Keys announced again over records in use, my battle's among them, and
    # users who join a battle while they are in another, or again the one
    # they are in: each record replaces the one before, each join leaves first.
    "reannounced": (";", GREETING[:2] + users(("me", "DE", 1), ("alice", "US", 2), ("bob", "FR", 3),
                                              ("eve", "NO", 4)) + [
        battle(20, "alice"), battle(21, "bob"), "JOINBATTLE 20 200", "JOINEDBATTLE 20 me",
        "JOINEDBATTLE 20 eve", "ADDSTARTRECT 0 1 2 3 4", "CLIENTBATTLESTATUS eve 1024 0",
        battle(20, "eve", title="a stranger's under my battle's id"), "CLIENTSTATUS eve 1",
        "JOINEDBATTLE 20 me", "JOINEDBATTLE 21 me", "JOINEDBATTLE 21 me", "JOINEDBATTLE 20 bob",
        "JOINBATTLE 20 200", "JOINBATTLE 21 200", "ADDUSER bob FR 5", "ADDUSER me DE 6",
        "ADDUSER alice US 7 extra", "JOINEDBATTLE 21 alice", "LEFTBATTLE 20 alice",
        battle(21, "me"), "REQUESTBATTLESTATUS", "BATTLECLOSED 21", "LOGININFOEND",
    ] + [battle(22, "alice"), "ADDUSER alice US 8"] * 20),
    # Today's server: its greeting, users with an account id, battles with the
    # engine before the map, a new account's terms, refusals and messages.
    "todays_server": ("6", ["TASSERVER 0.38-33-ga5f3b28 * 8201 0", "DENIED Bad username or password",
                            "AGREEMENT Read these terms.", "AGREEMENT ", "AGREEMENTEND",
                            "ACCEPTED me", "MOTD Your client did not use TLS."] + [
        "ADDUSER me DE 17 Tobrakin", "ADDUSER alice US 18 OtherLobby 0.9", "ADDUSER bob FR 19",
        "BATTLEOPENED 16 0 0 alice 10.0.0.7 8452 8 1 0 -1575246706 spring\t105.0\t"
        "Glacier Pass\tAll welcome\tIron Tide",
        "BATTLEOPENED 17 0 0 bob 10.0.0.8 8452 8 0 0 100 spring\t105.0\tRed Mesa\tx",
        "BATTLEOPENED 0 0 0 bob 10.0.0.8 8452 8 0 0 100 M\tT\tG",
        "JOINBATTLEFAILED Incorrect password", "JOINEDBATTLE 16 me", "JOINBATTLE 16 200",
        "SERVERMSG Welcome to the battle", "SERVERMSGBOX You were kicked",
        "SAYPRIVATE alice hi there", "FAILED msg=not in battle\tcmd=LEAVEBATTLE",
        "REGISTRATIONDENIED Username already exists.", "REGISTRATIONACCEPTED",
        "BATTLECLOSED 16", "BATTLEOPENED 16 0 0 bob 10.0.0.9 1 2 0 0 5 M\tT\tD",
        "JOINEDBATTLE 16 bob", "REQUESTBATTLESTATUS", "LOGININFOEND",
    ]),
    # Channels as today's server sends them with the flags "sp u": the join
    # sequence, chat, members that come and go, bridged users, topics,
    # refusals, the channel list and the ignore list.
    "channels": ("5", ["TASSERVER 0.38-33 * 8201 0", "ACCEPTED me"] + [
        "ADDUSER me DE 1 Tobrakin", "ADDUSER carol SE 3 Tobrakin", "ADDUSER dave FR 4 X",
        "ADDUSER ChanServ ?? None ChanServ", "CLIENTSTATUS ChanServ 64", "LOGININFOEND",
        "JOIN main", "JOINED main me", "CHANNELTOPIC main ChanServ ", "CLIENTS main me carol",
        "CLIENTS main dave", "JOIN #sub", "JOINED sub me", "CHANNELTOPIC sub carol Welcome  here",
        "CLIENTS sub me", "SAID main carol hello me", "SAIDEX main me waves",
        "SAID main me \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 caf\xc3\xa9",
        "CHANNELMESSAGE main Topic changed.", "JOINED main bob", "LEFT main bob disconnected",
        "CLIENTSTATUS carol 67", "CLIENTSFROM main bridge alice:discord bob#1:irc.net",
        "JOINEDFROM main bridge eve:discord", "SAIDFROM main alice:discord hi from afar",
        "LEFTFROM main eve:discord ", "SAID other carol not mine", "LEFT other carol",
        "FAILED msg=cannot create channel __battle__1 with prefix __battle__, these names are "
        "reserved for battles\tcmd=JOIN",
        "JOINFAILED Only ASCII chars, [], _, 0-9 are allowed in channel names.",
        "JOINFAILED secret Invalid key", "FAILED msg=Channel %s does not exist\tcmd=SAY",
        "FAILED msg=Not present in channel sub\tcmd=SAY",
        "JOINFAILED Channel '__battle__2' is associated to a battle, please use JOINBATTLE to "
        "access it",
        "CHANNEL main 3 ", "CHANNEL sub 1 Welcome  here", "CHANNEL __battle__2 2", "ENDOFCHANNELS",
        "IGNORELISTBEGIN", "IGNORELIST userName=dave\treason=spam", "IGNORELISTEND",
        "IGNORE userName=carol", "UNIGNORE userName=dave", "RING carol",
        "BROADCAST The server restarts", "LEFT sub me kicked", "REMOVEUSER carol",
        "TASSERVER 0.38-33 * 8201 0", "SAID main dave after the new greeting",
    ]),
    # The battle's channel with the "u" flag: joined and left with the battle,
    # its chat in the battle room, no tab; a closed battle's LEFT to everybody.
    "battle_channel": ("3", ["TASSERVER 0.38-33 * 8201 0"] + [
        "ADDUSER me DE 1 Tobrakin", "ADDUSER hostbot ?? 2 HostBot 1.0",
        "BATTLEOPENED 1 0 0 hostbot 127.0.0.1 8452 8 0 0 6 spring\t105.0\tGlacier Pass\tT\t"
        "Iron Tide\t__battle__2",
        "JOINBATTLE 1 200 __battle__2", "JOIN __battle__2", "JOINED __battle__2 me",
        "CHANNELTOPIC __battle__2 ChanServ ", "CLIENTS __battle__2 me hostbot", "JOINEDBATTLE 1 me",
        "SETSCRIPTTAGS ", "CLIENTBATTLESTATUS me 0 0", "CLIENTBATTLESTATUS hostbot 4195328 0",
        "REQUESTBATTLESTATUS", "SAID __battle__2 hostbot hi battle", "SAID __battle__2 me from me",
        "SAIDEX __battle__2 me acts", "CHANNELMESSAGE __battle__2 You are muted.",
        "SAIDFROM __battle__2 x:y bridged in the battle", "LEFT __battle__2 me",
        "LEFTBATTLE 1 me", "LEFT __battle__2 hostbot", "BATTLECLOSED 1", "JOIN __battle__9",
    ]),
    # Private conversations and the echoes of my own lines.
    "private": ("2", ["TASSERVER 0.38-33 * 8201 0", "ADDUSER me DE 1 Tobrakin",
                      "ADDUSER carol SE 3 Tobrakin"] + [
        "SAIDPRIVATE carol hi private", "SAIDPRIVATEEX carol waves", "SAYPRIVATE carol back",
        "SAYPRIVATEEX carol nods", "SAYPRIVATE nobody x", "SAIDPRIVATE bad/name x",
        "SAIDPRIVATE carol", "SAIDPRIVATE", "JOIN carol", "SAID carol carol in the channel",
    ]),
    # More channels than get tabs, unasked for.
    "many_channels": ("0", ["TASSERVER 0.38-33 * 8201 0", "ADDUSER me DE 1 Tobrakin"] +
                      [f"JOIN c{i}" for i in range(105)] + ["SAID c104 me hi", "LEFT c3 me",
                                                            "JOIN c104", "SAID c104 me hi"]),
    # Bots in my battle and another, their owners leaving, a kick, a forced status.
    "bots": ("3", ["TASSERVER 0.38-33 * 8201 0"] + users(("me", "DE", 1), ("alice", "US", 2),
                                                       ("bob", "FR", 3)) + [
        battle(6, "alice"), "JOINBATTLE 6 200", "JOINEDBATTLE 6 me 0123abcd", "JOINEDBATTLE 6 bob",
        "ADDBOT 6 Crusher bob 4195334 16711680 NullAI|0.1", "ADDBOT 6 Crusher bob 1 1 Again",
        "ADDBOT 6 Mine me 1024 0 AI", "ADDBOT 6 Stray carol 1 1 AI", "ADDBOT 6 Short bob",
        "ADDBOT 99 x bob 1 1 AI", "UPDATEBOT 6 Crusher 4195398 255", "UPDATEBOT 6 Nobody 1 1",
        "UPDATEBOT 6", "REMOVEBOT 6 Mine", "REMOVEBOT 6", "REMOVEBOT", "ADDBOT", "LEFTBATTLE 6 bob",
        "ADDBOT 6 alice alice -1 -1 " + "x" * 100, "CLIENTBATTLESTATUS me 1024 255",
        "REQUESTBATTLESTATUS", "CLIENTBATTLESTATUS me 1088 65280", "FORCEQUITBATTLE alice",
        "FORCEQUITBATTLE", "LEFTBATTLE 6 me", "CLIENTSTATUS alice 1", "JOINBATTLE 6 200",
        "JOINEDBATTLE 6 me", "BATTLECLOSED 6",
    ]),
    # A stream that stops in the middle of a line, after a line of blanks.
    "unfinished": ("?", users(("me", "DE", 1), ("alice", "US", 2)) + [
        battle(15, "alice"), "   ", "JOINEDBATTLE 15 me", "UPDATEBATTLEINFO 15 2 0 100 Glacier",
    ], "\n", "CLIENTSTATUS alice 1"),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, session in SESSIONS.items():
        choice, lines = session[0], session[1]
        end = session[2] if len(session) > 2 else "\n"
        tail = session[3] if len(session) > 3 else ""
        text = choice + "".join(line + end for line in lines) + tail
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text.encode("latin-1"))


if __name__ == "__main__":
    main()
