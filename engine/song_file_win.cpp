// SPDX-License-Identifier: MIT
// Windows file reading: an existing file opened for reading, shared for
// reading and writing, read whole as long as the system reports its size.
#include "engine/song_file.h"
#include "format/song_format.h"

#include <windows.h>

int song_file_read(const char* path, uint8_t* buf, size_t cap, size_t* size, bool* truncated,
                   const char** error) {
    *size = 0;
    *truncated = false;
    if (!path || !*path) {
        *error = SONG_ERROR_NO_NAME;
        return 1;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        *error = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? SONG_ERROR_NOT_FOUND
                 : err == ERROR_ACCESS_DENIED                                 ? SONG_ERROR_PERMISSION_WIN
                                                                              : SONG_ERROR_CANNOT_OPEN;
        return 1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *error = SONG_ERROR_NOT_REGULAR;
        return 1;
    }
    LARGE_INTEGER li;
    if (!GetFileSizeEx(h, &li)) li.QuadPart = 0;
    const unsigned long long want = static_cast<unsigned long long>(li.QuadPart);
    if (want > cap) *truncated = true;
    const DWORD to_read = static_cast<DWORD>(want < cap ? want : cap);
    // A file that shrinks meanwhile ends at what it still holds; a read that
    // fails gives no song at all, never a shorter one.
    DWORD got = 0;
    while (got < to_read) {
        DWORD n = 0;
        if (!ReadFile(h, buf + got, to_read - got, &n, nullptr)) {
            CloseHandle(h);
            *error = SONG_ERROR_READ;
            return 1;
        }
        if (n == 0) break;
        got += n;
    }
    CloseHandle(h);
    *size = got;
    return 0;
}
