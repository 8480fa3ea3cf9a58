// The keyboard on a POSIX terminal: standard input in raw mode (no line
// editing, no echo, reads that return at once), restored by every way out.
//
// A key arrives as one or more bytes. Escape is one byte 27, but cursor and
// function keys send sequences that begin with 27 and '[' or 'O' ("ESC [ A",
// "ESC O P"). A 27 followed by '[' or 'O' in the same read, or within
// ESCAPE_WAIT_MS, starts a sequence: it is taken whole and reported as
// CON_KEY_OTHER. A 27 followed by anything else (a second Escape, or Escape
// then q typed quickly) is Escape, and the byte after it is the next key.
//
// Ctrl-C, SIGTERM and SIGHUP set a flag that the play loop sees as
// CON_KEY_SIGNAL + the signal number, so that it stops and restores the
// terminal on its normal path. A second signal, for a loop that does not come
// round, restores the terminal in the handler and ends the process. Ctrl-Z
// gives the terminal back before the process stops and takes it again when it
// continues. A crash or an abort (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL) or
// Ctrl-\ (SIGQUIT) restores the terminal in the handler and then dies of
// the same signal.
#include "console/con_term.h"
#include "console/con_term_posix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static constexpr int ESCAPE_WAIT_MS = 15;
static constexpr int FATAL_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT};

struct Keyboard {
    int raw;                  // 1 while the terminal is in raw mode
    int hooks;                // atexit and signal handlers installed
    struct termios saved;     // the terminal as con_key_open found it
    struct termios raw_mode;  // the terminal as the player sets it
    unsigned char buf[64];    // bytes read but not yet taken
    int head, len;            // buf[head .. head + len)
};

static Keyboard g_keys;
static volatile sig_atomic_t g_signal = 0;

static void restore_terminal() {
    if (g_keys.raw) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_keys.saved);
        g_keys.raw = 0;
    }
}

// Signal handlers use only async-signal-safe calls. The display's colours
// and hidden cursor are undone only when standard output is a terminal.
static void send_to_terminal(const char* s, size_t n) {
    struct termios t;
    if (tcgetattr(STDOUT_FILENO, &t) == 0 && write(STDOUT_FILENO, s, n) < 0) {
    }
}

static void on_signal(int sig) {
    if (g_signal) {
        if (g_keys.raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_keys.saved);
        static const char reset[] = "\x1b[0m\x1b[?25h\n";
        send_to_terminal(reset, sizeof reset - 1);
        _exit(128 + sig);
    }
    g_signal = sig;
}

static void on_fatal(int sig) {
    const int saved_errno = errno;
    if (g_keys.raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_keys.saved);
    static const char reset[] = "\x1b[0m\x1b[?25h\n";
    send_to_terminal(reset, sizeof reset - 1);
    errno = saved_errno;
    // SA_RESETHAND put the default action back; SA_NODEFER lets it act now.
    raise(sig);
}

static void on_stop(int) {
    const int saved_errno = errno;
    if (g_keys.raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_keys.saved);
    static const char show[] = "\x1b[0m\x1b[?25h";
    send_to_terminal(show, sizeof show - 1);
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
    if (g_keys.raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_keys.raw_mode);
    con_term_posix_invalidate();  // the shell may have drawn over the display
    errno = saved_errno;
}

void con_key_open() {
    if (!g_keys.hooks) {
        g_keys.hooks = 1;
        std::atexit(restore_terminal);
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        sa.sa_handler = on_stop;
        sigaction(SIGTSTP, &sa, nullptr);
        sa.sa_handler = on_fatal;
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (int sig : FATAL_SIGNALS) sigaction(sig, &sa, nullptr);
    }
    if (g_keys.raw || !isatty(STDIN_FILENO)) return;
    if (tcgetattr(STDIN_FILENO, &g_keys.saved) != 0) return;
    struct termios t = g_keys.saved;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    g_keys.raw_mode = t;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) g_keys.raw = 1;
}

void con_key_close() { restore_terminal(); }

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
    if (c != CON_KEY_ESCAPE) return c;
    if (g_keys.len == 0) fill(ESCAPE_WAIT_MS);
    if (g_keys.len == 0) return CON_KEY_ESCAPE;
    const int intro = g_keys.buf[g_keys.head];
    if (intro != '[' && intro != 'O') return CON_KEY_ESCAPE;  // the byte after it stays for the next poll
    take();
    // CSI: parameters and intermediates up to a final byte 0x40..0x7E;
    // SS3: one final byte.
    for (;;) {
        if (g_keys.len == 0) fill(ESCAPE_WAIT_MS);
        if (g_keys.len == 0) break;
        const int b = take();
        if (intro == 'O' || (b >= 0x40 && b <= 0x7E)) break;
    }
    return CON_KEY_OTHER;
}

int con_key_poll() {
    if (g_signal) return CON_KEY_SIGNAL + g_signal;
    if (!g_keys.raw) return CON_KEY_NONE;
    if (g_keys.len == 0) fill(0);
    if (g_keys.len == 0) return CON_KEY_NONE;
    return take_key();
}

int con_key_wait(int timeout_ms) {
    if (g_signal) return CON_KEY_SIGNAL + g_signal;
    if (g_keys.len == 0) {
        if (g_keys.raw) {
            fill(timeout_ms);
        } else {
            poll(nullptr, 0, timeout_ms);
        }
    }
    return con_key_poll();
}
