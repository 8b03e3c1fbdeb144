// Trust on first use for the server's certificate. The lobby's certificate is
// self-signed, so no authority vouches for it: its SHA-256 is kept per server
// (host:port) on the first connection and must be the same on every later one.
//
// The file holds one line per server, "host:port <64 hex digits>", and lines
// of its own that it does not understand, which are kept as they are.
#pragma once

#include <string>

// Beside tobrakin.conf, in the working directory.
constexpr const char PIN_FILE[] = "tobrakin.pins";

enum class PinCheck {
    kept,    // no pin for this server yet: the certificate's is kept now
    unkept,  // no pin yet, and the file could not be written
    matches, // the certificate is the pinned one
    differs, // another certificate than the pinned one
    damaged, // the server's line holds no fingerprint that can be read
};

struct PinResult {
    PinCheck check;
    std::string pinned; // the kept fingerprint, when there is one
};

std::string sha256_hex(const unsigned char sha256[32]);
PinResult check_pin(const char* path, const std::string& server, const unsigned char sha256[32]);
