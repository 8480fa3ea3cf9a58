// SPDX-License-Identifier: MIT
// Directories on Windows.
#include "console/con_playlist.h"

#include <windows.h>

// Answers the directory and existence questions from file attributes, and lists names through a
// wildcard search that leaves subdirectories out.
int con_playlist_read_dir(const char* path, std::vector<std::string>* names) {
    names->clear();
    const DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 1;  // an empty directory
    // FindFirstFileA has already filled found with the first entry, so it is handled before
    // FindNextFileA is called.
    do {
        const std::string n = found.cFileName;
        if (n != "." && n != ".." && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names->push_back(n);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return 1;
}

int con_playlist_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

char con_playlist_separator() { return '\\'; }
