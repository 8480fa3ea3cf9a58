// The Windows console layer (con_term_win.cpp, con_key_win.cpp) and the voice
// display drawn through it, checked by reading the console back: every cell's
// character with ReadConsoleOutputA, key presses fed in with WriteConsoleInputA.
// A MinGW program run under Wine or on Windows; no test framework, one line per
// case, exit status 0 when every case passed.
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

#include "console/con_display.h"
#include "console/con_term.h"
#include "engine/engine.h"
#include "tests/test_util.h"

constexpr SHORT BUF_COLUMNS = 80;
constexpr SHORT BUF_ROWS = 30;
constexpr char SENTINEL_CHAR = '.';
constexpr WORD SENTINEL_ATTR = 0x07;

static HANDLE g_buf;  // the screen buffer the child draws on
static int g_failures = 0;

struct Cell {
    uint8_t ch;
    WORD attr;
};
struct Screen {
    Cell cells[BUF_ROWS][BUF_COLUMNS];
};

static void clear_buffer() {
    DWORD done;
    const COORD origin = {0, 0};
    FillConsoleOutputCharacterA(g_buf, SENTINEL_CHAR, BUF_COLUMNS * BUF_ROWS, origin, &done);
    FillConsoleOutputAttribute(g_buf, SENTINEL_ATTR, BUF_COLUMNS * BUF_ROWS, origin, &done);
}

static void sentinel_screen(Screen& s) {
    for (auto& row : s.cells)
        for (auto& c : row) c = {static_cast<uint8_t>(SENTINEL_CHAR), SENTINEL_ATTR};
}

static int read_screen(Screen& s) {
    static CHAR_INFO info[BUF_ROWS][BUF_COLUMNS];
    SMALL_RECT region = {0, 0, BUF_COLUMNS - 1, BUF_ROWS - 1};
    if (!ReadConsoleOutputA(g_buf, &info[0][0], COORD{BUF_COLUMNS, BUF_ROWS}, COORD{0, 0}, &region)) return 0;
    for (int r = 0; r < BUF_ROWS; ++r)
        for (int c = 0; c < BUF_COLUMNS; ++c)
            s.cells[r][c] = {static_cast<uint8_t>(info[r][c].Char.AsciiChar), static_cast<WORD>(info[r][c].Attributes & 0xFF)};
    return 1;
}

static void report(const char* name, int ok, const std::string& detail) {
    if (ok) {
        std::printf("ok   %s\n", name);
    } else {
        std::printf("FAIL %s: %s\n", name, detail.c_str());
        ++g_failures;
    }
    std::fflush(stdout);
}

// Compares the console with the expected cells; names up to 8 differences.
static void expect_screen(const char* name, const Screen& want) {
    Screen got;
    if (!read_screen(got)) {
        report(name, 0, "ReadConsoleOutputA failed");
        return;
    }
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
    report(name, diffs == 0, detail);
}

static void expect_int(const char* name, int got, int want) {
    report(name, got == want, "got " + std::to_string(got) + ", want " + std::to_string(want));
}

static void set_row(Screen& s, int row, uint8_t ch, WORD attr) {
    for (auto& c : s.cells[row]) c = {ch, attr};
}
static void set_text(Screen& s, int column, int row, const char* text, int length) {
    for (int i = 0; i < length; ++i) s.cells[row][column + i].ch = static_cast<uint8_t>(text[i]);
}

// Five voices, each one note and the end; the title's second line holds an
// ANSI clear-screen sequence and its third a DEL byte, which must land in the
// cells as they are.
static SongBuilder five_voice_song() {
    SongBuilder song(5);
    for (int v = 0; v < 5; ++v) song.voice(v).note(40, 10).done();
    song.title("FIVE VOICES", "\x1b[2J\x1b[H", "A\x7f" "B", "");
    return song;
}

// What con_display_init draws for five voices: rows 0 to 6, markers at
// column 34, the title from row 20; everything else as it was.
static void five_voice_screen(Screen& s) {
    sentinel_screen(s);
    set_row(s, 0, 220, 0x01);
    set_row(s, 1, 223, 0x00);
    set_row(s, 2, 223, 0x01);
    set_row(s, 3, 220, 0x01);
    set_row(s, 4, 223, 0x00);
    set_row(s, 5, 223, 0x01);
    set_row(s, 6, 220, 0x01);
    for (int row : {0, 2, 3, 5, 6}) s.cells[row][34].attr = 0x0E;
    set_text(s, 0, 20, "FIVE VOICES                             ", 40);
    set_text(s, 0, 21, "\x1b[2J\x1b[H                                 ", 40);
    set_text(s, 0, 22, "A\x7f" "B                                     ", 40);
    set_text(s, 0, 23, "                                        ", 40);
}

static void test_display() {
    static Engine e;
    static ConDisplay d;
    mix_init(e);
    const SongBuilder song = five_voice_song();
    if (load(e, song) != 0) {
        report("display: song loads", 0, e.error ? e.error : "song_load_memory failed");
        return;
    }
    con_display_bind(d, e);
    clear_buffer();
    con_display_init(d);
    expect_int("display: console attached", d.attached, 1);
    Screen want;
    five_voice_screen(want);
    expect_screen("display: five voices, markers and title", want);

    // Voice 0 (even, row 0): opcode 68 is note column 34, the marker's column.
    e.voices[0].note = 68;
    e.voices[0].volume = 9;
    con_draw_note(d, 0);
    want.cells[0][34].attr = 0x9E;
    // Voice 2 (even, row 3): opcode 24 is note column 12, below base 17: one
    // scroll to base 5, window position 7, marker from column 34 to 10.
    e.voices[2].note = 24;
    e.voices[2].volume = 5;
    con_draw_note(d, 2);
    want.cells[3][34].attr = 0x01;
    want.cells[3][10].attr = 0x0E;
    want.cells[3][14].attr = 0x51;
    // Voice 4 (even, row 6): opcode 191 is note column 95: four scrolls to base
    // 65, position 30; the marker passes column 58 and leaves the line.
    e.voices[4].note = 191;
    e.voices[4].volume = 15;
    con_draw_note(d, 4);
    want.cells[6][34].attr = 0x01;
    want.cells[6][60].attr = 0xF1;
    // Voice 1 (odd, level strip in row 1): opcode 40 is note column 20, position 3.
    e.voices[1].note = 40;
    e.voices[1].volume = 12;
    con_draw_note(d, 1);
    want.cells[1][6].attr = 0xC0;
    // Voice 3 (odd, row 4): a level before its first note paints column 0.
    con_draw_level(d, 3, 7);
    want.cells[4][0].attr = 0x70;
    expect_screen("display: level cells and scrolled markers", want);
    expect_int("display: voice 4 base after four scrolls", e.voices[4].display_base, 65);
    expect_int("display: voice 4 window position", e.voices[4].display_column, 30);

    // Level 0 leaves an odd voice's strip cell all black.
    con_draw_level(d, 1, 0);
    want.cells[1][6].attr = 0x00;
    // A new note clears the old cell: voice 0 to opcode 70 (position 18).
    e.voices[0].note = 70;
    e.voices[0].volume = 3;
    con_draw_note(d, 0);
    want.cells[0][34].attr = 0x0E;
    want.cells[0][36].attr = 0x31;
    expect_screen("display: level 0 and a moved note", want);
    con_display_close(d);
}

static void test_cells() {
    clear_buffer();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    SetConsoleOutputCP(850);
    expect_int("cells: open on a console", con_term_open(25), 1);
    expect_int("cells: code page 437 while open", static_cast<int>(GetConsoleOutputCP()), 437);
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
    expect_screen("cells: runs clipped to their row, control bytes as glyphs", want);

    con_term_close(25);
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out, &info);
    expect_int("cells: close puts the cursor at column 0", info.dwCursorPosition.X, 0);
    expect_int("cells: close puts the cursor on the given row", info.dwCursorPosition.Y, 25);
    expect_int("cells: close restores the code page", static_cast<int>(GetConsoleOutputCP()), 850);
    con_term_fill_char(0, 0, 80, 'Y');  // closed: nothing is drawn
    expect_screen("cells: nothing drawn after close", want);

    // Standard output redirected to a file: no console, nothing drawn.
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, nul);
    expect_int("cells: open on a file reports no console", con_term_open(25), 0);
    con_term_fill_char(0, 0, 80, 'Y');
    con_term_write(0, 1, "nothing", 7);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    CloseHandle(nul);
    expect_screen("cells: nothing drawn without a console", want);
}

// scan: the PC keyboard's set 1 scan code of the key.
static void key_event(INPUT_RECORD* r, int down, WORD vk, WORD scan, char ch, DWORD state) {
    std::memset(r, 0, sizeof *r);
    r->EventType = KEY_EVENT;
    r->Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r->Event.KeyEvent.wRepeatCount = 1;
    r->Event.KeyEvent.wVirtualKeyCode = vk;
    r->Event.KeyEvent.wVirtualScanCode = scan;
    r->Event.KeyEvent.uChar.AsciiChar = ch;
    r->Event.KeyEvent.dwControlKeyState = state;
}

static void test_keys() {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    FlushConsoleInputBuffer(in);
    con_key_open();
    expect_int("keys: nothing waiting", con_key_poll(), CON_KEY_NONE);
    // Each key goes down and up, as typed. (Wine's _kbhit never looks at the
    // last record queued: a key up must follow.)
    INPUT_RECORD r[10];
    key_event(&r[0], 1, 'A', 0x1E, 'a', 0);
    key_event(&r[1], 0, 'A', 0x1E, 'a', 0);
    key_event(&r[2], 1, VK_ESCAPE, 0x01, 27, 0);
    key_event(&r[3], 0, VK_ESCAPE, 0x01, 27, 0);
    key_event(&r[4], 1, VK_LEFT, 0x4B, 0, ENHANCED_KEY);
    key_event(&r[5], 0, VK_LEFT, 0x4B, 0, ENHANCED_KEY);
    key_event(&r[6], 1, VK_HOME, 0x47, 0, ENHANCED_KEY);
    key_event(&r[7], 0, VK_HOME, 0x47, 0, ENHANCED_KEY);
    key_event(&r[8], 1, 'Q', 0x10, 'q', 0);
    key_event(&r[9], 0, 'Q', 0x10, 'q', 0);
    DWORD written = 0;
    WriteConsoleInputA(in, r, 10, &written);
    expect_int("keys: input records queued", static_cast<int>(written), 10);
    expect_int("keys: a plain key", con_key_poll(), 'a');
    expect_int("keys: Escape", con_key_poll(), CON_KEY_ESCAPE);
    expect_int("keys: a cursor key is one other key", con_key_poll(), CON_KEY_OTHER);
    expect_int("keys: a second cursor key is one other key", con_key_poll(), CON_KEY_OTHER);
    expect_int("keys: the key after them", con_key_wait(200), 'q');
    expect_int("keys: nothing left", con_key_poll(), CON_KEY_NONE);
    expect_int("keys: a wait with nothing typed", con_key_wait(30), CON_KEY_NONE);
    con_key_close();
    con_key_close();
    CloseHandle(in);
}

// The player, run on this console, leaves the check song's display: three
// voices whose notes moved voice 1's window to base 29 (marker at column 58)
// and voice 2's to base 5 (marker at column 10), and the title. A level cell
// keeps the last volume of its voice, so in a level strip at most one cell
// has a background colour.
// Types Ctrl-C on this console once the player has drawn its title (so it is
// past its start-up): the console turns it into a control event for every
// process on it.
static void interrupt_when_drawn(HANDLE process) {
    Screen s;
    while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
        if (!read_screen(s) || s.cells[20][0].ch == static_cast<uint8_t>(SENTINEL_CHAR)) continue;
        HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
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
static int run_player(const char* player, const char* song, int interrupt = 0) {
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    std::string command = std::string("\"") + player + "\" \"" + song + "\"";
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = g_buf;
    si.hStdError = nul;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(player, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        report("player: starts", 0, "CreateProcessA failed, error " + std::to_string(GetLastError()));
        CloseHandle(nul);
        return 255;
    }
    if (interrupt) interrupt_when_drawn(pi.hProcess);
    const DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
    DWORD status = 255;
    if (waited == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &status);
    else TerminateProcess(pi.hProcess, 255);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(nul);
    return static_cast<int>(status);
}

static void test_player(const char* player, const char* song) {
    clear_buffer();
    const int status = run_player(player, song);
    expect_int("player: plays the song to its end, status 0", static_cast<int>(status), 0);

    Screen got;
    if (!read_screen(got)) {
        report("player: console read back", 0, "ReadConsoleOutputA failed");
        return;
    }
    struct RowCase {
        int row;
        uint8_t ch;
        int level_strip;   // 1: the background may be lit in one cell
        int bar;           // 1: the foreground is the bar's
        int marker;        // column of the yellow marker on a bar, or -1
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
        const std::string name = "player: row " + std::to_string(rc.row);
        report(name.c_str(), detail.empty(), detail);
    }
    std::string untouched;
    for (int r = 4; r < 20; ++r)
        for (int c = 0; c < BUF_COLUMNS; ++c)
            if (got.cells[r][c].ch != SENTINEL_CHAR || got.cells[r][c].attr != SENTINEL_ATTR)
                untouched += "(col " + std::to_string(c) + ", row " + std::to_string(r) + ") ";
    report("player: rows 4 to 19 untouched", untouched.empty(), untouched.substr(0, 200));
    const char* const title[4] = {"WINE CHECK", "TEMPO 323 THEN 2048", "", ""};
    for (int i = 0; i < 4; ++i) {
        std::string want(title[i]);
        want.resize(40, ' ');
        std::string line;
        for (int c = 0; c < 40; ++c) line += static_cast<char>(got.cells[20 + i][c].ch);
        const std::string name = "player: title row " + std::to_string(20 + i);
        report(name.c_str(), line == want, "\"" + line + "\"");
    }
}

// The console may turn a typed Ctrl-C into a control event for every process
// on it: this program lives on.
static BOOL WINAPI ignore_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Ctrl-C while the player plays stops it with status 130: played on a song
// that never ends, since a device that does not pace lets a finite song end
// before the key arrives. Escape typed before it starts stops it after its
// first tick with status 0 (what reached the sound device is checked by the
// caller).
static void test_player_keys(const char* player, const char* song, const char* endless_song) {
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    FlushConsoleInputBuffer(in);
    clear_buffer();
    expect_int("player: Ctrl-C stops it, status 130", run_player(player, endless_song, 1), 130);

    FlushConsoleInputBuffer(in);
    INPUT_RECORD r[2];
    key_event(&r[0], 1, VK_ESCAPE, 0x01, 27, 0);
    key_event(&r[1], 0, VK_ESCAPE, 0x01, 27, 0);
    DWORD written = 0;
    WriteConsoleInputA(in, r, 2, &written);
    clear_buffer();
    expect_int("player: Escape stops it, status 0", run_player(player, song), 0);
    DWORD left = 99;
    GetNumberOfConsoleInputEvents(in, &left);
    // _getch takes the key press; its release stays queued.
    expect_int("player: Escape's press taken, its release left", static_cast<int>(left), 1);
    CloseHandle(in);
    SetConsoleCtrlHandler(ignore_interrupt, FALSE);
}

static int run_child(const char* player, const char* song, const char* escape_song, const char* endless_song) {
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    g_buf = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (g_buf == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(g_buf, COORD{BUF_COLUMNS, BUF_ROWS})) {
        std::printf("FAIL console: no %dx%d screen buffer (error %lu)\n", BUF_COLUMNS, BUF_ROWS, GetLastError());
        return 1;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, g_buf);
    test_display();
    test_cells();
    test_keys();
    if (player) test_player(player, song);
    if (escape_song) test_player_keys(player, escape_song, endless_song ? endless_song : escape_song);
    std::printf("%s: %d failed\n", g_failures ? "FAILED" : "PASSED", g_failures);
    return g_failures ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--in-console") == 0)
        return run_child(argc > 3 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr, argc > 4 ? argv[4] : nullptr,
                         argc > 5 ? argv[5] : nullptr);
    if (argc != 1 && argc != 3 && argc != 4 && argc != 5) {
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
