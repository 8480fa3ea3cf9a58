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
