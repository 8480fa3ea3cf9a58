// SPDX-License-Identifier: MIT
// The POSIX keyboard layer on a pseudo-terminal standing in for standard
// input: raw mode, a lone Escape against the sequences of other keys, the
// wait, and the terminal given back as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/con_key.h"

namespace {

struct PtyStdin {
    int master = -1;
    int saved_stdin = -1;
    struct termios before = {};
    bool ok = false;
    PtyStdin() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        saved_stdin = dup(STDIN_FILENO);
        dup2(slave, STDIN_FILENO);
        close(slave);
        ok = tcgetattr(STDIN_FILENO, &before) == 0;
    }
    ~PtyStdin() {
        if (saved_stdin >= 0) {
            dup2(saved_stdin, STDIN_FILENO);
            close(saved_stdin);
        }
        if (master >= 0) close(master);
    }
    void type(const char* bytes) const { ASSERT_EQ(write(master, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes))); }
};

// The next key, giving the pty a moment to deliver what was typed.
int next_key() { return con_key_wait(200); }

}  // namespace

TEST(ConKeyPosix, KeysEscapeAndSequences) {
    PtyStdin pty;
    ASSERT_TRUE(pty.ok);
    con_key_open();
    struct termios raw;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "raw mode, no echo";

    EXPECT_EQ(con_key_poll(), CON_KEY_NONE) << "nothing typed: no key, no waiting";
    struct Case { const char* typed; std::vector<int> keys; };
    const Case cases[] = {
        {"q", {'q'}},
        {" n", {' ', 'n'}},
        {"\x1b", {CON_KEY_ESCAPE}},
        {"\x1b[A", {CON_KEY_OTHER}},               // cursor up
        {"\x1bOP", {CON_KEY_OTHER}},               // F1
        {"\x1b[15~x", {CON_KEY_OTHER, 'x'}},       // F5, then a key
        {"\x1b[1;5C\x1b", {CON_KEY_OTHER, CON_KEY_ESCAPE}},  // Ctrl-Right, then Escape
        {"\x1b\x1b", {CON_KEY_ESCAPE, CON_KEY_ESCAPE}},       // two Escapes in one read
        {"\x1bq", {CON_KEY_ESCAPE, 'q'}},                      // Escape, then q at once
        {"\x1b\x1b[B", {CON_KEY_ESCAPE, CON_KEY_OTHER}},      // Escape, then cursor down
        {"\x1bx ", {CON_KEY_ESCAPE, 'x', ' '}},
        // The keys that seek, as terminals send them (normal and application
        // cursor mode, the keypad's editing keys).
        {"\x1b[C\x1bOC", {CON_KEY_RIGHT, CON_KEY_RIGHT}},
        {"\x1b[D\x1bOD", {CON_KEY_LEFT, CON_KEY_LEFT}},
        {"\x1b[5~\x1b[6~", {CON_KEY_PAGE_UP, CON_KEY_PAGE_DOWN}},
        {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {CON_KEY_HOME, CON_KEY_HOME, CON_KEY_HOME, CON_KEY_HOME}},
        {"\x1b[5;5~\x1b[1;2D", {CON_KEY_OTHER, CON_KEY_OTHER}},  // with Ctrl, with Shift
        {"\x1b[F\x1bOF\x1b[4~\x1b[8~", {CON_KEY_END, CON_KEY_END, CON_KEY_END, CON_KEY_END}},
        {"\x1b[1;5F", {CON_KEY_OTHER}},  // Ctrl-End
        {"\x7f\x08" "b", {CON_KEY_BACKSPACE, CON_KEY_BACKSPACE, 'b'}},  // Backspace as DEL and as ^H
        {"\x1b[15~\x1b[55~", {CON_KEY_OTHER, CON_KEY_OTHER}},  // F5, no key
        {"\x1b[1;1;1;1;1;1;1;1;1;1C", {CON_KEY_OTHER}},  // longer than any key's: taken whole
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(k.typed)));
        pty.type(k.typed);
        for (int want : k.keys) EXPECT_EQ(next_key(), want);
        EXPECT_EQ(con_key_poll(), CON_KEY_NONE);
    }
    EXPECT_EQ(con_key_wait(20), CON_KEY_NONE) << "the wait times out";

    con_key_close();
    struct termios after;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, pty.before.c_lflag);
    EXPECT_EQ(after.c_iflag, pty.before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], pty.before.c_cc[VMIN]);
    con_key_close();
    EXPECT_EQ(con_key_poll(), CON_KEY_NONE) << "no keys once closed";
}

TEST(ConKeyPosix, TerminationSignalsArriveAsKeysWithTheirNumber) {
    // The flag a signal leaves stays set for the rest of the process: each
    // case runs in a child, which exits with what the poll reported. The
    // child's keyboard is the pseudo-terminal, never the terminal of whoever
    // runs the test.
    PtyStdin pty;
    ASSERT_TRUE(pty.ok);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                con_key_open();
                raise(sig);
                const int key = con_key_poll();
                const int again = con_key_wait(10);
                con_key_close();
                std::_Exit(key == again ? key - CON_KEY_SIGNAL : 100);
            },
            testing::ExitedWithCode(sig), "");
    }
}

TEST(ConKeyPosix, ACrashRestoresTheTerminalAndDiesOfItsSignal) {
    PtyStdin pty;
    ASSERT_TRUE(pty.ok);
    for (int sig : {SIGABRT, SIGSEGV, SIGQUIT, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                con_key_open();
                struct termios raw;
                if (tcgetattr(STDIN_FILENO, &raw) != 0 || (raw.c_lflag & ICANON)) std::_Exit(100);
                raise(sig);
                std::_Exit(101);
            },
            testing::KilledBySignal(sig), "");
        // The child shared the pseudo-terminal and gave it back before dying.
        struct termios after;
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), pty.before.c_lflag & (ICANON | ECHO));
        EXPECT_EQ(after.c_iflag, pty.before.c_iflag);
    }
}

TEST(ConKeyDecode, ExtendedKeyCodesOfTheWindowsConsole) {
    // What _getch gives after its prefix 0 or 0xE0.
    struct Case { int code; int key; };
    const Case cases[] = {
        {0x4B, CON_KEY_LEFT}, {0x4D, CON_KEY_RIGHT}, {0x49, CON_KEY_PAGE_UP}, {0x51, CON_KEY_PAGE_DOWN},
        {0x47, CON_KEY_HOME}, {0x48, CON_KEY_OTHER} /* up */, {0x4F, CON_KEY_END},
        {0x73, CON_KEY_OTHER} /* Ctrl-Left */, {0x3B, CON_KEY_OTHER} /* F1 */, {0, CON_KEY_OTHER},
    };
    for (const Case& k : cases) EXPECT_EQ(con_key_from_extended(k.code), k.key) << k.code;
}

TEST(ConKeyDecode, SequenceBodiesThatAreNoKey) {
    const unsigned char tilde[] = {'~'};
    EXPECT_EQ(con_key_from_sequence('[', tilde, 1), CON_KEY_OTHER) << "CSI ~ alone";
    EXPECT_EQ(con_key_from_sequence('[', nullptr, 0), CON_KEY_OTHER);
    const unsigned char ss3_page[] = {'5', '~'};
    EXPECT_EQ(con_key_from_sequence('O', ss3_page, 2), CON_KEY_OTHER) << "SS3 takes one byte: no parameters";
    const unsigned char page[] = {'6', '~'};
    EXPECT_EQ(con_key_from_sequence('[', page, 2), CON_KEY_PAGE_DOWN);
}
