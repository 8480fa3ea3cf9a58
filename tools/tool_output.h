// SPDX-License-Identifier: MIT
// Output files that are never lost: a failed or interrupted write leaves the
// old file as it was, and an output never replaces the file being read.
#pragma once

#include <cstddef>
#include <string>

// 1 when a and b name the same existing file, by identity (device and inode,
// after symbolic links), so that a hard link or a symbolic link to it counts;
// 0 otherwise, also when either does not exist.
int tool_same_file(const std::string& a, const std::string& b);

// Writes size bytes to path. "-" is standard output. An existing device,
// FIFO or socket is written in place, as is a file reached through a link the
// kernel resolves otherwise than its text (/dev/stdout, /dev/fd/N). Otherwise the bytes go to a temporary file in the
// directory of the final target (path itself, or where its symbolic links
// lead: the links stay), which is then renamed over it; an existing file keeps
// its permissions and, where the system allows, its owner; an existing file
// that may not be written is refused. 0 on success; 1 with *error set to
// "PATH: reason" (or "write error on standard output") and nothing changed.
int tool_write_output(const std::string& path, const void* data, size_t size, std::string* error);
