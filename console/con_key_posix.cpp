// SPDX-License-Identifier: MIT
// The keyboard on a POSIX terminal: standard input in raw mode (no line
// editing, no echo, reads that return at once), restored by every way out.
//
// A key arrives as one or more bytes. Escape is one byte 27, but cursor and
// function keys send sequences that begin with 27 and '[' or 'O' ("ESC [ A",
// "ESC O P"). A 27 followed by '[' or 'O' in the same read, or within
// ESCAPE_WAIT_MS, starts a sequence: it is taken whole and reported as the
// key it stands for (con_key_from_sequence), CON_KEY_OTHER for one not
// known. A 27 followed by anything else (a second Escape, or Escape
// then q typed quickly) is Escape, and the byte after it is the next key.
//
// Ctrl-C, SIGTERM and SIGHUP set a flag that the play loop sees as
// CON_KEY_SIGNAL + the signal number, so that it stops and restores the
// terminal on its normal path. A second signal, for a loop that does not come
// round, restores the terminal in the handler and ends the process. Ctrl-Z
// gives the terminal back before the process stops and takes it again when it
// continues; every continue (also after a SIGSTOP from outside) is told to
// the audio sink (con_audio_note_continue). A crash or an abort (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL) or
// Ctrl-\ (SIGQUIT) restores the terminal in the handler and then dies of
// the same signal.
#include "console/con_key.h"
#include "console/con_audio.h"
#include "console/con_term_posix.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static constexpr int ESCAPE_WAIT_MS = 15;
static constexpr int FATAL_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT};

// The terminal's raw mode, owning the settings it replaced. Leaving it is
// what every way out does: con_key_close, the guard's destruction at exit(),
// and the signal handlers (leave_now: tcsetattr is async-signal-safe).
class RawMode {
public:
    RawMode() = default;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode() { leave(); }

    // Raw mode on standard input when it is a terminal; false otherwise.
    bool enter() {
        if (on_) return true;
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return false;
        struct termios t = saved_;
        t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        raw_ = t;
        on_ = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
        return on_;
    }
    // Back to the saved settings, dropping input not yet read.
    void leave() {
        if (!on_) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        on_ = 0;
    }
    // The saved settings at once, for a handler; raw mode stays on record so
    // that resume() can take it again after a stop.
    void leave_now() const {
        if (on_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    void resume() const {
        if (on_) tcsetattr(STDIN_FILENO, TCSANOW, &raw_);
    }
    bool on() const { return on_; }

private:
    volatile sig_atomic_t on_ = 0;  // 1 while the terminal is in raw mode
    struct termios saved_ = {};     // the terminal as enter found it
    struct termios raw_ = {};       // the terminal as the player sets it
};

struct Keyboard {
    int hooks;                // signal handlers installed
    unsigned char buf[64];    // bytes read but not yet taken
    int head, len;            // buf[head .. head + len)
};

static RawMode g_raw;
static Keyboard g_keys;
static volatile sig_atomic_t g_signal = 0;

// Signal handlers use only async-signal-safe calls.
static void on_signal(int sig) {
    if (g_signal) {
        g_raw.leave_now();
        con_term_posix_reset_from_signal(1);
        _exit(128 + sig);
    }
    g_signal = sig;
}

static void on_fatal(int sig) {
    const int saved_errno = errno;
    g_raw.leave_now();
    con_term_posix_reset_from_signal(1);
    errno = saved_errno;
    // SA_RESETHAND put the default action back; SA_NODEFER lets it act now.
    raise(sig);
}

// Set by on_stop before it stops the process: the continue that follows ends
// a suspend the user asked for. on_continue takes it back, not on_stop: the
// continue's handler may run on another thread after on_stop has gone on.
static volatile sig_atomic_t g_user_stop = 0;

// The audio sink is told of every continue, so that the output running dry
// meanwhile is not taken for a busy machine.
static void on_continue(int) {
    const int saved_errno = errno;
    const int user = g_user_stop;
    g_user_stop = 0;
    con_audio_note_continue(user);
    errno = saved_errno;
}

static void on_stop(int) {
    const int saved_errno = errno;
    g_user_stop = 1;
    g_raw.leave_now();
    con_term_posix_reset_from_signal(0);
    // Stop now, with the default action; execution goes on here after SIGCONT.
    struct sigaction dfl = {}, ours = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    g_raw.resume();
    con_term_posix_invalidate();  // the shell may have drawn over the display
    errno = saved_errno;
}

void con_key_open() {
    if (!g_keys.hooks) {
        g_keys.hooks = 1;
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        sa.sa_handler = on_stop;
        sigaction(SIGTSTP, &sa, nullptr);
        sa.sa_handler = on_continue;
        sigaction(SIGCONT, &sa, nullptr);
        sa.sa_handler = on_fatal;
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (int sig : FATAL_SIGNALS) sigaction(sig, &sa, nullptr);
    }
    g_raw.enter();
}

void con_key_close() { g_raw.leave(); }

// Reads what is waiting, after the bytes already held; waits up to wait_ms.
static void fill(int wait_ms) {
    if (g_keys.head > 0) {
        for (int i = 0; i < g_keys.len; ++i) g_keys.buf[i] = g_keys.buf[g_keys.head + i];
        g_keys.head = 0;
    }
    const int room = static_cast<int>(sizeof g_keys.buf) - g_keys.len;
    if (room <= 0) return;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) return;
    const ssize_t n = read(STDIN_FILENO, g_keys.buf + g_keys.len, static_cast<size_t>(room));
    if (n > 0) g_keys.len += static_cast<int>(n);
}

static int take() {
    --g_keys.len;
    return g_keys.buf[g_keys.head++];
}

// Takes one key from the bytes held (reading more where a sequence needs it).
static int take_key() {
    const int c = take();
    if (c != CON_KEY_ESCAPE) return con_key_from_byte(c);
    if (g_keys.len == 0) fill(ESCAPE_WAIT_MS);
    if (g_keys.len == 0) return CON_KEY_ESCAPE;
    const int intro = g_keys.buf[g_keys.head];
    if (intro != '[' && intro != 'O') return CON_KEY_ESCAPE;  // the byte after it stays for the next poll
    take();
    // CSI: parameters and intermediates up to a final byte 0x40..0x7E;
    // SS3: one final byte. A sequence longer than body is still taken whole.
    unsigned char body[16];
    int length = 0;
    int complete = 0;
    for (;;) {
        if (g_keys.len == 0) fill(ESCAPE_WAIT_MS);
        if (g_keys.len == 0) break;
        const int b = take();
        if (length < static_cast<int>(sizeof body)) body[length] = static_cast<unsigned char>(b);
        ++length;
        if (intro == 'O' || (b >= 0x40 && b <= 0x7E)) {
            complete = 1;
            break;
        }
    }
    if (!complete || length > static_cast<int>(sizeof body)) return CON_KEY_OTHER;
    return con_key_from_sequence(intro, body, length);
}

int con_key_poll() {
    if (g_signal) return CON_KEY_SIGNAL + g_signal;
    if (!g_raw.on()) return CON_KEY_NONE;
    if (g_keys.len == 0) fill(0);
    if (g_keys.len == 0) return CON_KEY_NONE;
    return take_key();
}

int con_key_wait(int timeout_ms) {
    if (g_signal) return CON_KEY_SIGNAL + g_signal;
    if (g_keys.len == 0) {
        if (g_raw.on()) {
            fill(timeout_ms);
        } else {
            poll(nullptr, 0, timeout_ms);
        }
    }
    return con_key_poll();
}
