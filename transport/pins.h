// Trust on first use for the server's certificate. The lobby's certificate is
// self-signed, so no authority vouches for it: its SHA-256 is kept per server
// (host:port) on the first connection and must be the same on every later one.
// A server with a line here has shown that it speaks TLS: it is never served
// in clear.
//
// The file holds one line per server, "host:port <64 hex digits>", and lines
// of its own that it does not understand, which are kept as they are. It may
// be plain text, UTF-8 with a byte-order mark or UTF-16 with one, as editors
// save it; a new line goes in in the file's own encoding and line ends.
#pragma once

#include <string>

// Beside tobrakin.conf, in the working directory.
constexpr const char PIN_FILE[] = "tobrakin.pins";

enum class PinCheck {
    none,       // no line for this server (find_pin)
    pinned,     // the server's line holds a fingerprint (find_pin)
    kept,       // no pin for this server yet: the certificate's is kept now
    unkept,     // no pin yet, and the file could not be written
    matches,    // the certificate is the pinned one
    differs,    // another certificate than the pinned one
    damaged,    // the server's line holds no fingerprint that can be read
    unreadable, // the file exists and cannot be opened or read: it may hold a pin
};

struct PinResult {
    PinCheck check;
    std::string pinned; // the kept fingerprint, when there is one
    std::string line;   // the server's line as the file holds it, when there is one
    std::string why;    // unreadable: what the system said
};

std::string sha256_hex(const unsigned char sha256[32]);
// What the file holds for the server, before any certificate is seen.
PinResult find_pin(const char* path, const std::string& server);
// The certificate against the server's pin; a first one is kept. The file is
// rewritten whole beside itself and then put in its place, so that a crash
// midway leaves the old one.
PinResult check_pin(const char* path, const std::string& server, const unsigned char sha256[32]);
