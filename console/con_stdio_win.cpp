// SPDX-License-Identifier: MIT
// Standard streams and file identity on Windows (MSVCRT and Win32).
#include "console/con_stdio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Does the work of the POSIX source with the C run-time's descriptors and Win32 calls; holding a
// closed standard output needs no action here. Mute saves a duplicate of descriptor 2 as the token
// and, given an abort line, shares it with the SIGABRT handler through the statics until unmute
// restores both.
void con_stdio_hold_closed_stdout() {}

int con_stdio_is_terminal(FILE* stream) { return _isatty(_fileno(stream)) ? 1 : 0; }

static int g_abort_fd = -1;  // the real standard error while muted
static const char* g_abort_line = nullptr;
static void (*g_abort_saved)(int) = SIG_DFL;

static void on_abort(int) {
    if (g_abort_fd >= 0 && g_abort_line)
        _write(g_abort_fd, g_abort_line, static_cast<unsigned>(std::strlen(g_abort_line)));
    // Ends the process at once, without atexit handlers or stdio flushing.
    _exit(1);
}

int con_stdio_mute_stderr(const char* abort_line) {
    // Text already buffered goes out while descriptor 2 is still the real standard error.
    std::fflush(stderr);
    const int saved = _dup(2);
    if (saved < 0) return -1;
    const int null_fd = _open("NUL", _O_WRONLY);
    if (null_fd < 0) {
        _close(saved);
        return -1;
    }
    if (abort_line) {
        g_abort_fd = saved;
        g_abort_line = abort_line;
        // signal returns the previous handler, which unmute puts back. The descriptor and line are
        // set first, ready for the handler.
        g_abort_saved = std::signal(SIGABRT, on_abort);
    }
    _dup2(null_fd, 2);
    _close(null_fd);
    return saved;
}

void con_stdio_unmute_stderr(int token) {
    if (token < 0) return;
    std::fflush(stderr);
    _dup2(token, 2);
    if (g_abort_fd == token) {
        // SIG_ERR means that installing failed; it is no handler, so the default is set instead.
        std::signal(SIGABRT, g_abort_saved == SIG_ERR ? SIG_DFL : g_abort_saved);
        g_abort_fd = -1;
        g_abort_line = nullptr;
    }
    _close(token);
}

int con_stdio_utf8() { return 1; }

void con_stdio_binary_stdout() {
    // Text buffered so far leaves under the old mode, with its newlines still translated.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

// Volume serial number and file index identify a file on one machine.
static int identify(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    // Access 0 asks for the file's metadata only, not its contents. FILE_FLAG_BACKUP_SEMANTICS is
    // what lets CreateFileA open a directory.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    const BOOL ok = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return ok ? 1 : 0;
}

int con_stdio_same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identify(a, &ia) || !identify(b, &ib)) return 0;
    // The index is 64 bits in two halves and unique only within its volume, so all three values
    // must match.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

int con_stdio_make_dir(const char* path) {
    if (CreateDirectoryA(path, nullptr)) return 0;
    // Read before GetFileAttributesA, which may replace the last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(path);
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    // An existing name that is no directory gives ENOTDIR, a missing parent ENOENT, and other
    // failures EACCES.
    errno = error == ERROR_ALREADY_EXISTS ? ENOTDIR : (error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);
    return 1;
}
