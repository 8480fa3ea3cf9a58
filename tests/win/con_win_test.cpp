// SPDX-License-Identifier: MIT
// The Windows console layer (con_term_win.cpp, con_key_win.cpp) and the voice
// display drawn through it, checked by reading the console back: every cell's
// character and colours with ReadConsoleOutputA, key presses fed in with
// WriteConsoleInputA. The display cases are the ones every cell layer runs
// (tests/con_display_cases.h). A GoogleTest program, cross-built with MinGW-w64
// and run under Wine or on Windows.
//
//   con_win_test.exe [PLAYER SONG [LONG_SONG [ENDLESS_SONG]]]
//
// With PLAYER (vmusplay.exe) and SONG (the check song of con_check_song.py) it
// also plays the song with the player on this console and reads back what the
// player left on it; with LONG_SONG it then plays that, stopped by Ctrl-C,
// and again with Escape typed before the start.
//
// The run-time library opens its console input handle when it starts, so the
// program restarts itself in a console of its own (CREATE_NEW_CONSOLE) and
// passes its standard output and error on to that child for the report.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "console/con_display.h"
#include "console/con_key.h"
#include "console/con_term.h"
#include "engine/engine.h"
#include "tests/test_util.h"

namespace {

constexpr SHORT BUF_COLUMNS = 80;
constexpr SHORT BUF_ROWS = 30;
constexpr char SENTINEL_CHAR = '.';
constexpr WORD SENTINEL_ATTR = 0x07;

HANDLE g_buf;             // the screen buffer the child draws on
HANDLE g_nul;             // standard output for the cases without a console
const char* g_player;     // vmusplay.exe, or null
const char* g_song;       // the check song
const char* g_long_song;  // stopped by Ctrl-C and by Escape, or null
const char* g_endless_song;

struct Cell {
    uint8_t ch;
    WORD attr;
};
struct Screen {
    Cell cells[BUF_ROWS][BUF_COLUMNS];
};

void clear_buffer() {
    DWORD done;
    const COORD origin = {0, 0};
    FillConsoleOutputCharacterA(g_buf, SENTINEL_CHAR, BUF_COLUMNS * BUF_ROWS, origin, &done);
    FillConsoleOutputAttribute(g_buf, SENTINEL_ATTR, BUF_COLUMNS * BUF_ROWS, origin, &done);
}

void sentinel_screen(Screen& s) {
    for (auto& row : s.cells)
        for (auto& c : row) c = {static_cast<uint8_t>(SENTINEL_CHAR), SENTINEL_ATTR};
}

bool read_region(int column, int row, int columns, int rows, CHAR_INFO* info) {
    SMALL_RECT region = {static_cast<SHORT>(column), static_cast<SHORT>(row), static_cast<SHORT>(column + columns - 1),
                         static_cast<SHORT>(row + rows - 1)};
    return ReadConsoleOutputA(g_buf, info, COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)}, COORD{0, 0},
                              &region) != 0;
}

Cell cell_of(const CHAR_INFO& info) {
    return {static_cast<uint8_t>(info.Char.AsciiChar), static_cast<WORD>(info.Attributes & 0xFF)};
}

bool read_screen(Screen& s) {
    static CHAR_INFO info[BUF_ROWS][BUF_COLUMNS];
    if (!read_region(0, 0, BUF_COLUMNS, BUF_ROWS, &info[0][0])) return false;
    for (int r = 0; r < BUF_ROWS; ++r)
        for (int c = 0; c < BUF_COLUMNS; ++c) s.cells[r][c] = cell_of(info[r][c]);
    return true;
}

// The console against the expected cells; names up to 8 differences.
::testing::AssertionResult screen_is(const Screen& want) {
    Screen got;
    if (!read_screen(got)) return ::testing::AssertionFailure() << "ReadConsoleOutputA failed";
    std::string detail;
    int diffs = 0;
    for (int r = 0; r < BUF_ROWS; ++r)
        for (int c = 0; c < BUF_COLUMNS; ++c) {
            const Cell& g = got.cells[r][c];
            const Cell& w = want.cells[r][c];
            if (g.ch == w.ch && g.attr == w.attr) continue;
            if (++diffs <= 8) {
                char line[96];
                std::snprintf(line, sizeof line, "(col %d, row %d) char %d attr 0x%02X, want char %d attr 0x%02X; ", c,
                              r, g.ch, g.attr, w.ch, w.attr);
                detail += line;
            }
        }
    if (diffs > 8) detail += std::to_string(diffs) + " cells differ";
    if (diffs == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << detail;
}

void set_text(Screen& s, int column, int row, const char* text, int length) {
    for (int i = 0; i < length; ++i) s.cells[row][column + i].ch = static_cast<uint8_t>(text[i]);
}

}  // namespace

// The harness of the shared display cases: a cell never drawn keeps the
// sentinel character and colours.
struct HarnessCell {
    int ch;
    int attr;  // -1: the sentinel's colours, never coloured
};
static void harness_begin(int attach) {
    clear_buffer();
    SetStdHandle(STD_OUTPUT_HANDLE, attach ? g_buf : g_nul);
}
static HarnessCell harness_cell(int column, int row) {
    CHAR_INFO info;
    if (!read_region(column, row, 1, 1, &info)) {
        ADD_FAILURE() << "ReadConsoleOutputA failed at " << column << "," << row;
        return {-1, -1};
    }
    const Cell c = cell_of(info);
    return {c.ch, c.attr == SENTINEL_ATTR ? -1 : c.attr};
}
static bool harness_untouched(const HarnessCell& c) { return c.ch == SENTINEL_CHAR && c.attr == -1; }

#define DISPLAY_SUITE ConDisplayWin
#include "tests/con_display_cases.h"

namespace {

// The cell layer on its own: every run is clipped to its row and to the
// buffer, control bytes land as glyphs, and nothing is drawn once closed or
// without a console.
class ConWin : public ::testing::Test {
protected:
    void SetUp() override { SetStdHandle(STD_OUTPUT_HANDLE, g_buf); }
};

TEST_F(ConWin, CellsAreClippedToTheirRowAndControlBytesAreGlyphs) {
    clear_buffer();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    SetConsoleOutputCP(850);
    EXPECT_EQ(con_term_open(25), 1) << "open on a console";
    EXPECT_EQ(static_cast<int>(GetConsoleOutputCP()), 437) << "code page 437 while open";
    Screen want;
    sentinel_screen(want);

    con_term_fill_char(70, 8, 20, 'A');  // runs past column 79: clipped, row 9 untouched
    for (int c = 70; c < 80; ++c) want.cells[8][c].ch = 'A';
    con_term_fill_attr(-5, 8, 10, 0x4F);  // starts left of column 0
    for (int c = 0; c < 5; ++c) want.cells[8][c].attr = 0x4F;
    con_term_write(75, 10, "abcdefghij", 10);
    set_text(want, 75, 10, "abcde", 5);
    con_term_write(-3, 12, "xyz123", 6);
    set_text(want, 0, 12, "123", 3);
    const char controls[] = {'\x1b', '[', '2', 'J', '\x07', '\x0a', '\x0d', '\x08', '\x09', '\x7f'};
    con_term_write(0, 14, controls, static_cast<int>(sizeof controls));
    set_text(want, 0, 14, controls, static_cast<int>(sizeof controls));
    con_term_fill_char(0, -1, 80, 'Z');  // rows outside the buffer draw nothing
    con_term_fill_char(0, BUF_ROWS, 80, 'Z');
    con_term_fill_attr(0, BUF_ROWS + 100, 80, 0x22);
    con_term_write(0, -7, "nothing", 7);
    con_term_fill_attr(0, 16, 0, 0x11);  // an empty run
    con_term_fill_char(80, 16, 5, 'Q');  // starts right of the line
    con_term_fill_char(3, 17, 2, 220);
    con_term_fill_attr(3, 17, 2, 0x1E);
    want.cells[17][3] = {220, 0x1E};
    want.cells[17][4] = {220, 0x1E};
    EXPECT_TRUE(screen_is(want)) << "runs clipped to their row, control bytes as glyphs";

    con_term_close(25);
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out, &info);
    EXPECT_EQ(info.dwCursorPosition.X, 0) << "close puts the cursor at column 0";
    EXPECT_EQ(info.dwCursorPosition.Y, 25) << "close puts the cursor on the given row";
    EXPECT_EQ(static_cast<int>(GetConsoleOutputCP()), 850) << "close restores the code page";
    con_term_fill_char(0, 0, 80, 'Y');  // closed: nothing is drawn
    EXPECT_TRUE(screen_is(want)) << "nothing drawn after close";

    // Standard output redirected to a file: no console, nothing drawn.
    SetStdHandle(STD_OUTPUT_HANDLE, g_nul);
    EXPECT_EQ(con_term_open(25), 0) << "open on a file reports no console";
    con_term_fill_char(0, 0, 80, 'Y');
    con_term_write(0, 1, "nothing", 7);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    EXPECT_TRUE(screen_is(want)) << "nothing drawn without a console";
}

// scan: the PC keyboard's set 1 scan code of the key.
void key_event(INPUT_RECORD* r, int down, WORD vk, WORD scan, char ch, DWORD state) {
    std::memset(r, 0, sizeof *r);
    r->EventType = KEY_EVENT;
    r->Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r->Event.KeyEvent.wRepeatCount = 1;
    r->Event.KeyEvent.wVirtualKeyCode = vk;
    r->Event.KeyEvent.wVirtualScanCode = scan;
    r->Event.KeyEvent.uChar.AsciiChar = ch;
    r->Event.KeyEvent.dwControlKeyState = state;
}

HANDLE open_console_input() {
    return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

TEST_F(ConWin, KeysArriveOneAPollAsTyped) {
    HANDLE in = open_console_input();
    FlushConsoleInputBuffer(in);
    con_key_open();
    EXPECT_EQ(con_key_poll(), CON_KEY_NONE) << "nothing waiting";
    // Each key goes down and up, as typed. (Wine's _kbhit never looks at the
    // last record queued: a key up must follow.)
    INPUT_RECORD r[12];
    key_event(&r[0], 1, 'A', 0x1E, 'a', 0);
    key_event(&r[1], 0, 'A', 0x1E, 'a', 0);
    key_event(&r[2], 1, VK_ESCAPE, 0x01, 27, 0);
    key_event(&r[3], 0, VK_ESCAPE, 0x01, 27, 0);
    key_event(&r[4], 1, VK_LEFT, 0x4B, 0, ENHANCED_KEY);
    key_event(&r[5], 0, VK_LEFT, 0x4B, 0, ENHANCED_KEY);
    key_event(&r[6], 1, VK_HOME, 0x47, 0, ENHANCED_KEY);
    key_event(&r[7], 0, VK_HOME, 0x47, 0, ENHANCED_KEY);
    key_event(&r[8], 1, VK_UP, 0x48, 0, ENHANCED_KEY);
    key_event(&r[9], 0, VK_UP, 0x48, 0, ENHANCED_KEY);
    key_event(&r[10], 1, 'Q', 0x10, 'q', 0);
    key_event(&r[11], 0, 'Q', 0x10, 'q', 0);
    DWORD written = 0;
    WriteConsoleInputA(in, r, 12, &written);
    EXPECT_EQ(static_cast<int>(written), 12) << "input records queued";
    EXPECT_EQ(con_key_poll(), 'a') << "a plain key";
    EXPECT_EQ(con_key_poll(), CON_KEY_ESCAPE) << "Escape";
    // A cursor key's two codes are one key: the seek keys as themselves,
    // any other as CON_KEY_OTHER.
    EXPECT_EQ(con_key_poll(), CON_KEY_LEFT) << "cursor left";
    EXPECT_EQ(con_key_poll(), CON_KEY_HOME) << "Home";
    EXPECT_EQ(con_key_poll(), CON_KEY_OTHER) << "cursor up is one other key";
    EXPECT_EQ(con_key_wait(200), 'q') << "the key after them";
    EXPECT_EQ(con_key_poll(), CON_KEY_NONE) << "nothing left";
    EXPECT_EQ(con_key_wait(30), CON_KEY_NONE) << "a wait with nothing typed";
    con_key_close();
    con_key_close();
    CloseHandle(in);
}

// Types Ctrl-C on this console once the player has drawn its title (so it is
// past its start-up): the console turns it into a control event for every
// process on it.
void interrupt_when_drawn(HANDLE process) {
    Screen s;
    while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
        if (!read_screen(s) || s.cells[20][0].ch == static_cast<uint8_t>(SENTINEL_CHAR)) continue;
        HANDLE in = open_console_input();
        INPUT_RECORD r[2];
        key_event(&r[0], 1, 'C', 0x2E, 3, LEFT_CTRL_PRESSED);
        key_event(&r[1], 0, 'C', 0x2E, 3, LEFT_CTRL_PRESSED);
        DWORD written = 0;
        WriteConsoleInputA(in, r, 2, &written);
        CloseHandle(in);
        return;
    }
}

// Runs the player on song with this console as its standard output (its
// keyboard is this console's input); its exit status, or 255. With interrupt,
// Ctrl-C is typed while it plays.
int run_player(const char* song, int interrupt = 0) {
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    std::string command = std::string("\"") + g_player + "\" \"" + song + "\"";
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = g_buf;
    si.hStdError = nul;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(g_player, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "the player does not start: CreateProcessA failed, error " << GetLastError();
        CloseHandle(nul);
        return 255;
    }
    if (interrupt) interrupt_when_drawn(pi.hProcess);
    const DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
    DWORD status = 255;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &status);
    else
        TerminateProcess(pi.hProcess, 255);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(nul);
    return static_cast<int>(status);
}

// The player, run on this console, leaves the check song's display: three
// voices whose notes moved voice 1's window to base 29 (marker at column 58)
// and voice 2's to base 5 (marker at column 10), and the title. A level cell
// keeps the last volume of its voice, so in a level strip at most one cell
// has a background colour.
TEST_F(ConWin, ThePlayerLeavesTheCheckSongsDisplay) {
    if (!g_player) GTEST_SKIP() << "no player given";
    clear_buffer();
    EXPECT_EQ(run_player(g_song), 0) << "plays the song to its end, status 0";

    Screen got;
    ASSERT_TRUE(read_screen(got)) << "ReadConsoleOutputA failed";
    struct RowCase {
        int row;
        uint8_t ch;
        int level_strip;  // 1: the background may be lit in one cell
        int bar;          // 1: the foreground is the bar's
        int marker;       // column of the yellow marker on a bar, or -1
    };
    const RowCase rows[] = {
        {0, 220, 1, 1, 34},  // voice 0: base 17
        {1, 223, 1, 0, -1},  // voice 1's level strip, black foreground
        {2, 223, 0, 1, 58},  // voice 1's bar: base 29
        {3, 220, 1, 1, 10},  // voice 2: base 5
    };
    for (const RowCase& rc : rows) {
        std::string detail;
        int lit = 0;
        for (int c = 0; c < BUF_COLUMNS; ++c) {
            const Cell& cell = got.cells[rc.row][c];
            const int fg = cell.attr & 15, bg = cell.attr >> 4;
            const int want_fg = !rc.bar ? 0 : (c == rc.marker ? 14 : 1);
            if (cell.ch != rc.ch || fg != want_fg || (bg != 0 && (!rc.level_strip || c % 2 != 0)))
                detail += "(col " + std::to_string(c) + ": char " + std::to_string(cell.ch) + " attr " +
                          std::to_string(cell.attr) + ") ";
            if (bg != 0) ++lit;
        }
        if (lit > 1) detail += std::to_string(lit) + " lit cells";
        EXPECT_EQ(detail, "") << "row " << rc.row;
    }
    std::string untouched;
    for (int r = 4; r < 20; ++r)
        for (int c = 0; c < BUF_COLUMNS; ++c)
            if (got.cells[r][c].ch != SENTINEL_CHAR || got.cells[r][c].attr != SENTINEL_ATTR)
                untouched += "(col " + std::to_string(c) + ", row " + std::to_string(r) + ") ";
    EXPECT_EQ(untouched.substr(0, 200), "") << "rows 4 to 19 untouched";
    const char* const title[4] = {"WINE CHECK", "TEMPO 323 THEN 2048", "", ""};
    for (int i = 0; i < 4; ++i) {
        std::string want(title[i]);
        want.resize(40, ' ');
        std::string line;
        for (int c = 0; c < 40; ++c) line += static_cast<char>(got.cells[20 + i][c].ch);
        EXPECT_EQ(line, want) << "title row " << 20 + i;
    }
}

// The console may turn a typed Ctrl-C into a control event for every process
// on it: this program lives on.
BOOL WINAPI ignore_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Ctrl-C while the player plays stops it with status 130: played on a song
// that never ends, since a device that does not pace lets a finite song end
// before the key arrives. Escape typed before it starts stops it after its
// first tick with status 0 (what reached the sound device is checked by the
// caller).
TEST_F(ConWin, CtrlCAndEscapeStopThePlayer) {
    if (!g_player || !g_long_song) GTEST_SKIP() << "no player or no long song given";
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    HANDLE in = open_console_input();
    FlushConsoleInputBuffer(in);
    clear_buffer();
    EXPECT_EQ(run_player(g_endless_song ? g_endless_song : g_long_song, 1), 130) << "Ctrl-C stops it, status 130";

    FlushConsoleInputBuffer(in);
    INPUT_RECORD r[2];
    key_event(&r[0], 1, VK_ESCAPE, 0x01, 27, 0);
    key_event(&r[1], 0, VK_ESCAPE, 0x01, 27, 0);
    DWORD written = 0;
    WriteConsoleInputA(in, r, 2, &written);
    clear_buffer();
    EXPECT_EQ(run_player(g_long_song), 0) << "Escape stops it, status 0";
    DWORD left = 99;
    GetNumberOfConsoleInputEvents(in, &left);
    // _getch takes the key press; its release stays queued.
    EXPECT_EQ(static_cast<int>(left), 1) << "Escape's press taken, its release left";
    CloseHandle(in);
    SetConsoleCtrlHandler(ignore_interrupt, FALSE);
}

int run_child(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // What is left: the program, --in-console, then PLAYER SONG [LONG_SONG [ENDLESS_SONG]].
    if (argc > 3) {
        g_player = argv[2];
        g_song = argv[3];
    }
    if (argc > 4) g_long_song = argv[4];
    if (argc > 5) g_endless_song = argv[5];
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    g_buf = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (g_buf == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(g_buf, COORD{BUF_COLUMNS, BUF_ROWS})) {
        std::printf("FAIL console: no %dx%d screen buffer (error %lu)\n", BUF_COLUMNS, BUF_ROWS, GetLastError());
        return 1;
    }
    g_nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, g_buf);
    return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--in-console") == 0) return run_child(argc, argv);
    int words = 0;  // arguments other than GoogleTest's own
    for (int i = 1; i < argc; ++i) words += std::strncmp(argv[i], "--gtest_", 8) != 0;
    if (words != 0 && words != 2 && words != 3 && words != 4) {
        std::fprintf(stderr, "usage: %s [PLAYER SONG [LONG_SONG [ENDLESS_SONG]]]\n", argv[0]);
        return 2;
    }

    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return 2;
    std::string command = std::string("\"") + self + "\" --in-console";
    for (int i = 1; i < argc; ++i) command += std::string(" \"") + argv[i] + "\"";
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    std::fflush(stdout);
    if (!CreateProcessA(self, &command[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "cannot start the test in a console of its own (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}
