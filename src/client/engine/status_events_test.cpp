/*
 * Checks the status texts against a table of codes, which codes are stored, that each code keeps
 * its number, and how StripControlChars treats control characters and malformed UTF-8.
 */
#include "client/engine/status_events.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Codes 0 and 15 lie outside the enum and must give an empty text. The resolver case checks the
// rewrite through the Error path.
TEST(StatusText, Table) {
    struct Case {
        int code;
        const char* text;
        bool console;
        const char* shown;
    } cases[] = {
        {1, "boom", false, "Error: boom"},
        {1, "Winsock Resolve Host: Cannot convert host address nowhere.test - Host not found", false,
         "Error: Cannot resolve hostname nowhere.test."},
        {2, "[fe80::1]:32500", false, "Connecting to [fe80::1]:32500 ..."},
        {3, "", false,
         "Client and server protocol versions don't match. Please update the server and/or the "
         "client to the latest version."},
        {4, "IPv4", true, "Connected over IPv4. Running tests. Press Ctrl+C to finish."},
        {4, "IPv6", false, "Connected over IPv6. Running tests. Click \"Disconnect\" to finish."},
        {5, "", false, "Disconnected"},
        {5, "Limit reached", false, "Limit reached"},
        {8, "Nightly", false, "Starting task \"Nightly\" ..."},
        {10, "IPv4", true,
         "Connected over IPv4. Running tests. Using custom payload settings! Click "
         "\"Disconnect\" to finish."},
        {11, "3", false, "Current client count: 3."},
        {14, "Database write error: disk full", false, "Database write error: disk full"},
        {0, "x", false, ""},
        {15, "x", false, ""},
        {2, "%s", false, "Connecting to %s ..."},  // an inserted text is not scanned again
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusText(static_cast<StatusCode>(c.code), c.text, c.console), c.shown) << c.code;
}

TEST(StatusText, StoredCodes) {
    std::string stored;
    // Counting from 0 to 15 also covers the values just outside the enum, which must not be
    // stored.
    for (int code = 0; code <= 15; ++code)
        if (IsStoredStatus(static_cast<StatusCode>(code))) stored += std::to_string(code) + " ";
    EXPECT_EQ(stored, "1 2 3 4 5 6 7 12 13 ");
}

// The numbers are what the live record's Status field holds for other programs to read: they never move.
TEST(StatusText, EveryCodeKeepsItsNumber) {
    const std::pair<StatusCode, int> golden[] = {
        {StatusCode::Error, 1},           {StatusCode::Connecting, 2},
        {StatusCode::VersionMismatch, 3}, {StatusCode::Connected, 4},
        {StatusCode::Disconnected, 5},    {StatusCode::TimeoutReconnecting, 6},
        {StatusCode::ServerBusy, 7},      {StatusCode::TaskStarting, 8},
        {StatusCode::TaskFinished, 9},    {StatusCode::ConnectedCustom, 10},
        {StatusCode::ClientCount, 11},    {StatusCode::ConnectionLost, 12},
        {StatusCode::Timeout, 13},        {StatusCode::PlainText, 14},
    };
    for (const auto& [code, number] : golden) EXPECT_EQ(StatusNumber(code), number);
}

TEST(StatusText, PeerTextLosesControlCharacters) {
    // ESC goes but the printable "[31m" after it stays, so only the escape byte itself is removed.
    // CR, LF and DEL go too.
    EXPECT_EQ(StripControlChars("ok\x1b[31m red\r\n\x7f"), "ok[31m red");
    EXPECT_EQ(StripControlChars("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 stays
}

// Literals such as "a\xc2\x9b" "31mb" are split because a C++ hex escape runs on through every
// following hex digit and would swallow the 3 or the 2.
TEST(StatusText, PeerTextLosesC1ControlsAndInvalidUtf8) {
    // In the overlong case C1 matches no lead row and 9B is a stray continuation. E0 80 9B decodes
    // to 0x1B, below the three-byte minimum, so each byte goes singly and only "a" remains.
    struct Case {
        const char* name;
        // in and out are std::string so the NUL case can be built with an explicit length of 3,
        // where a char pointer would end at the NUL.
        std::string in, out;
    } cases[] = {
        {"CSI as C1",
         "a\xc2\x9b"
         "31mb",
         "a31mb"},
        {"NEL and APC", "x\xc2\x85y\xc2\x9f", "xy"},
        {"bare C1 byte",
         "a\x9b"
         "2Jb",
         "a2Jb"},
        {"stray continuation", "\x80ok\xbf", "ok"},
        {"cut-off sequence", "ok\xe2\x82", "ok"},
        {"overlong ESC", "a\xc1\x9b\xe0\x80\x9b", "a"},
        {"surrogate", "a\xed\xa0\x80z", "az"},
        {"beyond U+10FFFF", "a\xf4\x90\x80\x80z", "az"},
        {"kept: euro, emoji, NBSP", "\xe2\x82\xac \xf0\x9f\x98\x80\xc2\xa0",
         "\xe2\x82\xac \xf0\x9f\x98\x80\xc2\xa0"},
        {"NUL inside", std::string("a\0b", 3), "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripControlChars(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kv
