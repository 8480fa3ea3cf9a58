// SPDX-License-Identifier: MIT
// Reading a whole song file: the one platform concern of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens an existing regular file for shared reading and reads up to cap bytes
// into buf. *size receives the bytes read; *truncated is set when the file
// holds more than cap bytes. 0 on success; 1 when the file cannot be opened,
// is not a regular file or cannot be read to its end (a read error: nothing
// read counts), with *error set to a static reason.
int song_file_read(const char* path, uint8_t* buf, size_t cap, size_t* size, bool* truncated,
                   const char** error);
