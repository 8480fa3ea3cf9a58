// SPDX-License-Identifier: MIT
// Directories on POSIX.
#include "console/con_playlist.h"

#include <dirent.h>
#include <sys/stat.h>

// Lists and tests paths with stat, which follows symbolic links, so a link to a directory is read
// as one and a dangling link does not exist.
int con_playlist_read_dir(const char* path, std::vector<std::string>* names) {
    names->clear();
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    DIR* d = opendir(path);
    // A directory without read permission ends here, with names empty.
    if (!d) return 0;
    while (const struct dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names->push_back(n);
    }
    closedir(d);
    return 1;
}

int con_playlist_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

char con_playlist_separator() { return '/'; }
