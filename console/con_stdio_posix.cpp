// Standard streams and file identity on POSIX systems.
#include "console/con_stdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int con_stdio_is_terminal(FILE* stream) { return isatty(fileno(stream)) ? 1 : 0; }

int con_stdio_mute_stderr() {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    if (saved < 0) return -1;
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0) {
        close(saved);
        return -1;
    }
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
    return saved;
}

void con_stdio_unmute_stderr(int token) {
    if (token < 0) return;
    std::fflush(stderr);
    dup2(token, STDERR_FILENO);
    close(token);
}

void con_stdio_binary_stdout() {}

int con_stdio_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
