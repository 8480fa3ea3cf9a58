// SPDX-License-Identifier: MIT
// The songs a command line names: playlists (.m3u, .m3u8) and directories
// expanded into song files, once, after the options are parsed; and the
// shuffle of the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ConPlaylist {
    std::vector<std::string> songs;     // song files in play order
    std::vector<std::string> problems;  // "SUBJECT: WHAT" per entry skipped or list not read, in order
};

// Expands words into l.songs (cleared first): a word ending in ".m3u" or
// ".m3u8" (any case) is a playlist: one path a line (UTF-8 for .m3u8, a byte
// order mark dropped; the bytes as they are for .m3u), blank lines and lines
// starting with '#' skipped, a trailing carriage return dropped, a relative
// path counted from the list's directory; an entry that does not exist is
// skipped with a problem "LIST: line N: PATH: file not found"; a list that
// cannot be read is a problem "LIST: cannot read the playlist". A word that
// is a directory gives its files ending in ".vmus" (any case), not those of
// its subdirectories, in byte order of their names ("DIR: no .vmus files in
// the directory" when there are none). Every other word is a song as it is.
void con_playlist_expand(const std::vector<const char*>& words, ConPlaylist& l);

// Shuffles songs in place (Fisher-Yates): the same seed gives the same order
// on every platform.
void con_playlist_shuffle(std::vector<const char*>& songs, uint64_t seed);

// The platform's directory access (con_playlist_posix.cpp,
// con_playlist_win.cpp). The names of the entries of directory path (no "."
// or "..", any order) into names: 1 when path is a directory that could be
// read; 0 when path is no directory (or none that can be read, names empty).
int con_playlist_read_dir(const char* path, std::vector<std::string>* names);

// 1 when path names something that exists (a file, a directory), else 0.
int con_playlist_exists(const char* path);

// The separator the platform puts between a directory and a name: '/' or '\\'.
char con_playlist_separator();
