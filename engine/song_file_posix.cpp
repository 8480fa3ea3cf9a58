// SPDX-License-Identifier: MIT
// POSIX file reading. O_NONBLOCK keeps a FIFO from blocking the open; only
// regular files are read, so a directory or a device is refused at once.
#include "engine/song_file.h"
#include "format/song_format.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int read_failed(int fd, const char** error) {
    close(fd);
    *error = SONG_ERROR_READ;
    return 1;
}

int song_file_read(const char* path, uint8_t* buf, size_t cap, size_t* size, bool* truncated,
                   const char** error) {
    *size = 0;
    *truncated = false;
    if (!path || !*path) {
        *error = SONG_ERROR_NO_NAME;
        return 1;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENOENT ? SONG_ERROR_NOT_FOUND : errno == EACCES ? SONG_ERROR_PERMISSION : SONG_ERROR_CANNOT_OPEN;
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ? SONG_ERROR_IS_DIRECTORY : SONG_ERROR_NOT_REGULAR;
        close(fd);
        return 1;
    }
    size_t got = 0;
    while (got < cap) {
        const ssize_t n = read(fd, buf + got, cap - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return read_failed(fd, error);  // never a shorter song from a read cut off
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == cap) {
        uint8_t extra;
        ssize_t n;
        do n = read(fd, &extra, 1); while (n < 0 && errno == EINTR);
        if (n < 0) return read_failed(fd, error);
        if (n > 0) *truncated = true;
    }
    close(fd);
    *size = got;
    return 0;
}
