// SPDX-License-Identifier: MIT
// The keyboard through the run-time library's console functions: _kbhit tells
// whether a key press waits and never blocks; _getch takes it without echo.
// _getch gives a cursor or function key as two codes, 0 or 0xE0 and then the
// key's code: both are taken, and the keys that seek are reported as
// themselves (con_key_from_extended), every other one as CON_KEY_OTHER;
// Backspace is the byte 8. Ctrl-C and
// Ctrl-Break arrive as console control events on a thread of the system's;
// the handler only raises a flag that the next poll reports.
#include "console/con_key.h"

#include <windows.h>

#include <conio.h>

static volatile LONG g_interrupt = 0;  // 1 after Ctrl-C or Ctrl-Break, until polled
static int g_handler_set = 0;

static BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&g_interrupt, 1);
        return TRUE;
    }
    return FALSE;  // closing the window, log-off, shut-down: the default handling ends the process
}

void con_key_open() {
    if (!g_handler_set && SetConsoleCtrlHandler(on_control, TRUE)) g_handler_set = 1;
}

int con_key_poll() {
    if (InterlockedExchange(&g_interrupt, 0)) return CON_KEY_INTERRUPT;
    if (!_kbhit()) return CON_KEY_NONE;
    const int c = _getch();
    if (c == 0 || c == 0xE0) return _kbhit() ? con_key_from_extended(_getch()) : CON_KEY_OTHER;
    if (c < 1 || c > 255) return CON_KEY_OTHER;
    return con_key_from_byte(c);
}

int con_key_wait(int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    if (timeout_ms > 1000) timeout_ms = 1000;
    // The console's input handle is signalled by mouse and focus events too,
    // which _kbhit leaves queued: waiting on it could spin. Sleep in short
    // steps instead (Sleep(10) lasts about 10 ms).
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    for (;;) {
        const int key = con_key_poll();
        if (key != CON_KEY_NONE) return key;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return CON_KEY_NONE;
        const ULONGLONG left = deadline - now;
        Sleep(left < 10 ? static_cast<DWORD>(left) : 10);
    }
}

// The control handler stays for the rest of the process: a Ctrl-C that comes
// while the player winds down, or between two songs, must not reach the
// system's default handler, which would end the process with status 0. A
// flag raised then is reported by the next song's first poll.
void con_key_close() {}
