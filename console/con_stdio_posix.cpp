// SPDX-License-Identifier: MIT
// Standard streams and file identity on POSIX systems.
#include "console/con_stdio.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps POSIX calls that query streams, files and the locale, or that change descriptors and
// SIGABRT's action. Mute and unmute form a pair: the token is a duplicate of the real standard
// error, and the statics carry the abort handler's state between them. There is one such slot, so
// only one mute with an abort line can be held at a time.
int con_stdio_is_terminal(FILE* stream) { return isatty(fileno(stream)) ? 1 : 0; }

static int g_abort_fd = -1;                // the real standard error while muted
static const char* g_abort_line = nullptr;
static struct sigaction g_abort_saved;     // SIGABRT's action before the mute

// Only async-signal-safe calls: the library may have aborted anywhere.
static void on_abort(int) {
    if (g_abort_fd >= 0 && g_abort_line) {
        const size_t n = std::strlen(g_abort_line);
        if (write(g_abort_fd, g_abort_line, n) < 0) {
        }
    }
    // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers, neither of which is
    // allowed in a signal handler.
    _exit(1);
}

int con_stdio_mute_stderr(const char* abort_line) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    if (saved < 0) return -1;
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0) {
        close(saved);
        return -1;
    }
    if (abort_line) {
        // Set before the handler is installed, so that it finds both whenever it runs.
        g_abort_fd = saved;
        g_abort_line = abort_line;
        struct sigaction sa = {};
        sa.sa_handler = on_abort;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGABRT, &sa, &g_abort_saved);
    }
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
    return saved;
}

void con_stdio_unmute_stderr(int token) {
    if (token < 0) return;
    std::fflush(stderr);
    dup2(token, STDERR_FILENO);
    // Only the mute that installed the handler removes it; the token of a mute without an abort
    // line differs and leaves SIGABRT alone.
    if (g_abort_fd == token) {
        sigaction(SIGABRT, &g_abort_saved, nullptr);
        g_abort_fd = -1;
        g_abort_line = nullptr;
    }
    close(token);
}

int con_stdio_utf8() {
    // A copy, because later setlocale calls may overwrite the string that the query returns.
    char saved[256] = "C";
    const char* now = std::setlocale(LC_CTYPE, nullptr);
    if (now && std::strlen(now) < sizeof saved) std::strcpy(saved, now);
    int utf8 = 0;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    }
    std::setlocale(LC_CTYPE, saved);
    return utf8;
}

void con_stdio_binary_stdout() {}

void con_stdio_hold_closed_stdout() {
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
    const int fd = open("/dev/null", O_RDONLY);  // the lowest free descriptor: 1 unless 0 is closed too
    if (fd < 0 || fd == STDOUT_FILENO) return;
    // Reached when descriptor 0 was closed too: open gave 0, which is copied to 1 and closed
    // again.
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

int con_stdio_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    // Inode numbers are unique only within one device, so both must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int con_stdio_make_dir(const char* path) {
    if (mkdir(path, 0777) == 0) return 0;
    if (errno != EEXIST) return 1;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    // The stat above may have changed errno.
    errno = ENOTDIR;
    return 1;
}
