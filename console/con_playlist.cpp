// SPDX-License-Identifier: MIT
// Playlists and directories into song files.
#include "console/con_playlist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// Turns command-line words into one flat list of song paths, and can shuffle such a list. A word
// is tried as a playlist by its ending first, then as a directory, and is otherwise kept as a
// song, so the songs follow the order of the words. Unreadable lists and missing entries become
// lines in problems, and the expansion goes on. The separator, existence and directory calls keep
// the platform's differences out of this code.
static bool ends_with_nocase(const std::string& s, const char* suffix) {
    const size_t n = s.size(), k = std::strlen(suffix);
    if (n <= k) return false;
    // suffix must be in lower case, as only s is folded; the unsigned char cast keeps tolower
    // defined for bytes above 127.
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(s[n - k + i])) != suffix[i]) return false;
    return true;
}

// A backslash counts only where it is the platform's separator, since POSIX allows it inside a
// file name.
static bool is_separator(char c) { return c == '/' || c == con_playlist_separator(); }

// "/x", "\x" and "C:..." stand alone; every other path is relative.
static bool is_absolute(const std::string& p) {
    if (!p.empty() && is_separator(p[0])) return true;
    return con_playlist_separator() == '\\' && p.size() >= 2 && p[1] == ':';
}

// The directory part of path with its separator ("lists/" of "lists/a.m3u"), "" for none.
static std::string directory_of(const std::string& path) {
    for (size_t i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1])) return path.substr(0, i);
    return "";
}

static void read_list(const std::string& list, ConPlaylist& l) {
    FILE* f = std::fopen(list.c_str(), "rb");
    if (!f) {
        l.problems.push_back(list + ": cannot read the playlist");
        return;
    }
    const std::string base = directory_of(list);
    std::string line;
    int number = 0;
    bool more = true;
    while (more) {
        line.clear();
        // An int, so that EOF stays distinct from a 0xFF byte in the path.
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        more = c != EOF;
        // A newline at the end of the file starts no extra line, while a last line without one is
        // still handled.
        if (!more && line.empty()) break;
        // Counted before blank and comment lines are skipped, so that a problem gives the line's
        // place in the file.
        ++number;
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte order mark
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string path = is_absolute(line) ? line : base + line;
        if (!con_playlist_exists(path.c_str())) {
            l.problems.push_back(list + ": line " + std::to_string(number) + ": " + line + ": file not found");
            continue;
        }
        l.songs.push_back(path);
    }
    // A read error ends the loop just as the end of the file does; songs found before it stay in
    // the list.
    if (std::ferror(f)) l.problems.push_back(list + ": cannot read the playlist");
    std::fclose(f);
}

static void read_directory(const std::string& dir, std::vector<std::string>& names, ConPlaylist& l) {
    std::vector<std::string> songs;
    for (const std::string& n : names)
        if (ends_with_nocase(n, ".vmus")) songs.push_back(n);
    std::sort(songs.begin(), songs.end());  // byte order: the same on every system
    if (songs.empty()) {
        l.problems.push_back(dir + ": no .vmus files in the directory");
        return;
    }
    const std::string base = dir.empty() || is_separator(dir.back()) ? dir : dir + con_playlist_separator();
    for (const std::string& n : songs) l.songs.push_back(base + n);
}

void con_playlist_expand(const std::vector<const char*>& words, ConPlaylist& l) {
    l.songs.clear();
    l.problems.clear();
    for (const char* w : words) {
        const std::string word = w;
        std::vector<std::string> names;
        if (ends_with_nocase(word, ".m3u") || ends_with_nocase(word, ".m3u8"))
            read_list(word, l);
        else if (con_playlist_read_dir(w, &names))
            read_directory(word, names, l);
        else
            l.songs.push_back(word);
    }
}

// splitmix64: a full-period 64-bit generator, small and the same everywhere.
static uint64_t next_random(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void con_playlist_shuffle(std::vector<const char*>& songs, uint64_t seed) {
    uint64_t state = seed;
    // With i = 3, j is 0 to 2 and songs[2] is settled; the last slot left needs no draw.
    for (size_t i = songs.size(); i > 1; --i) {
        // The modulo's bias is below 2^-40 for any list that fits in memory.
        const size_t j = static_cast<size_t>(next_random(state) % i);
        std::swap(songs[i - 1], songs[j]);
    }
}
