// SPDX-License-Identifier: MIT
// Safe output files on POSIX systems.
//
// A regular output is written to a temporary file beside its target and
// renamed over it once it is complete and synced: rename replaces a name
// atomically, so the target is at every moment either the old file or the
// whole new one. SIGINT, SIGTERM, SIGHUP and SIGQUIT are held back while the
// temporary file exists, so a stop in the middle removes nothing but runs its
// course first (a write of at most a few megabytes) and is then delivered.
#include "tools/tool_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

constexpr int SYMLINK_MAX_HOPS = 40;  // as the kernel's own bound on a path's links
constexpr size_t TEMP_NAME_KEEP = 64;  // bytes of the output's name kept in its temporary file's

int tool_same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows the symbolic links of path to the name that is (or will be) the
// file itself. 0 on success with *st filled when it exists (*exists set);
// otherwise errno is set.
static int final_target(const std::string& path, std::string* target, struct stat* st, bool* exists) {
    std::string p = path;
    for (int hop = 0; hop <= SYMLINK_MAX_HOPS; ++hop) {
        if (lstat(p.c_str(), st) != 0) {
            if (errno != ENOENT) return -1;
            *target = p;
            *exists = false;
            return 0;
        }
        if (!S_ISLNK(st->st_mode)) {
            *target = p;
            *exists = true;
            return 0;
        }
        char link[4096];
        const ssize_t n = readlink(p.c_str(), link, sizeof link);
        if (n < 0) return -1;
        if (static_cast<size_t>(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string to(link, static_cast<size_t>(n));
        p = to[0] == '/' ? to : directory_of(p) + "/" + to;
    }
    errno = ELOOP;
    return -1;
}

static bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

static int fail(std::string* error, const std::string& path, const char* reason) {
    *error = path + ": " + reason;
    return 1;
}

static int write_in_place(const std::string& path, const std::string& target, const void* data, size_t size,
                          std::string* error) {
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY);
    if (fd < 0) return fail(error, path, std::strerror(errno));
    const bool ok = write_all(fd, data, size);
    if (close(fd) != 0 || !ok) return fail(error, path, "write error");
    return 0;
}

static int write_replacing(const std::string& path, const std::string& target, const struct stat* old,
                           const void* data, size_t size, std::string* error) {
    mode_t mode;
    if (old) {
        mode = old->st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // The temporary name is the output's with a dot before and seven bytes
    // after: a long name is cut so that it stays within a name's 255 bytes.
    std::string temp = prefix + "." + base.substr(0, TEMP_NAME_KEEP) + ".XXXXXX";

    sigset_t stops, saved;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &saved);
    int result = 0;
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        result = fail(error, path, std::strerror(errno));
    } else {
        // The owner first: changing it may clear the set-user-ID bits that fchmod then restores.
        if (old && (old->st_uid != geteuid() || old->st_gid != getegid()) && fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Not allowed for an ordinary user: the new file is then theirs.
        }
        bool ok = fchmod(fd, mode) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (!ok) {
            result = fail(error, path, "write error");
            unlink(temp.c_str());
        } else if (rename(temp.c_str(), target.c_str()) != 0) {
            result = fail(error, path, std::strerror(errno));
            unlink(temp.c_str());
        }
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return result;
}

int tool_write_output(const std::string& path, const void* data, size_t size, std::string* error) {
    if (path == "-") {
        const bool ok = std::fwrite(data, 1, size, stdout) == size;
        if (std::fflush(stdout) == 0 && ok) return 0;
        *error = "write error on standard output";
        return 1;
    }
    // Where the kernel takes the name: a link of /proc/self/fd (as /dev/stdout
    // is) reads as text such as "pipe:[1234]" that names no file, yet opens.
    struct stat through;
    const bool reachable = stat(path.c_str(), &through) == 0;
    if (reachable && S_ISDIR(through.st_mode)) return fail(error, path, std::strerror(EISDIR));
    if (reachable && !S_ISREG(through.st_mode)) return write_in_place(path, path, data, size, error);
    std::string target;
    struct stat st;
    bool exists = false;
    if (final_target(path, &target, &st, &exists) != 0) return fail(error, path, std::strerror(errno));
    if (reachable && (!exists || st.st_dev != through.st_dev || st.st_ino != through.st_ino)) {
        // Links that do not lead by their text where the kernel goes (a
        // descriptor's link to a deleted file): written where it goes.
        if (access(path.c_str(), W_OK) != 0) return fail(error, path, std::strerror(errno));
        return write_in_place(path, path, data, size, error);
    }
    if (!exists) return write_replacing(path, target, nullptr, data, size, error);
    if (S_ISDIR(st.st_mode)) return fail(error, path, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return write_in_place(path, target, data, size, error);
    if (access(target.c_str(), W_OK) != 0) return fail(error, path, std::strerror(errno));
    return write_replacing(path, target, &st, data, size, error);
}
