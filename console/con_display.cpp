// SPDX-License-Identifier: MIT
// The voice display, drawn through the console cell layer (con_term.h).
//
// Cell of voice v's level strip: row CON_VOICE_ROWS[v], character column
// 2 * column[v]. Its bar lies on row CON_VOICE_ROWS[v] + (v & 1). For an
// even voice the strip and the bar share one cell (strip = background, bar =
// foreground), so painting a level keeps the bar's blue or the marker's yellow
// in the foreground; for an odd voice the strip is the background of a cell
// whose foreground is black. A muted voice's cells take the dim attributes.
// While the key table covers the voices nothing of them is drawn; the
// windows, notes and volumes still follow the updates, and hiding the table
// draws them again.
#include "console/con_display.h"

#include <cstdio>
#include <cstring>

#include "console/con_term.h"
#include "format/song_format.h"

static void move_note(ConDisplay& d, int voice, int note);
static void draw_label(ConDisplay& d, int voice);

// Whether the voices' cells are drawn now.
static bool drawn(const ConDisplay& d) { return d.attached && !d.help; }

static bool muted(const ConDisplay& d, int voice) { return (vmus_muted_voices(d.song) >> voice) & 1u; }
static uint8_t bar_attr(const ConDisplay& d, int v) { return muted(d, v) ? CON_ATTR_BAR_MUTED : CON_ATTR_BAR; }
static uint8_t marker_attr(const ConDisplay& d, int v) { return muted(d, v) ? CON_ATTR_MARKER_MUTED : CON_ATTR_MARKER; }

// What an event asked for, drawn now.
static void apply(ConDisplay& d, const ConDisplayUpdate& u) {
    if (u.note) {
        move_note(d, u.voice, u.value);
        d.note[u.voice] = u.value;
        con_draw_level(d, u.voice, 0);
    } else {
        con_draw_level(d, u.voice, u.value);
    }
    draw_label(d, u.voice);
}

// Draws the update at once, or keeps it in the queue while one is set and
// the display attached (one not attached draws nothing: its cells' columns
// move at once).
static void update(ConDisplay& d, const ConDisplayUpdate& u) {
    ConDisplayQueue* q = d.queue;
    if (!q || !d.attached) {
        apply(d, u);
        return;
    }
    if (q->count == CON_DISPLAY_QUEUE_UPDATES) {  // full: the oldest is shown early rather than lost
        apply(d, q->updates[q->head]);
        q->head = (q->head + 1) % CON_DISPLAY_QUEUE_UPDATES;
        --q->count;
    }
    q->updates[(q->head + q->count) % CON_DISPLAY_QUEUE_UPDATES] = u;
    ++q->count;
}

// A NOTE event comes before the NOTE sets the voice's volume to 0: the cell
// shows the volume the voice has after the NOTE, so that a note whose
// envelope stays at 0 (or that starts in the song's last tick) leaves no lit
// cell behind.
void con_display_event(void* ctx, const vmus_event* ev) {
    ConDisplay& d = *static_cast<ConDisplay*>(ctx);
    if (ev->voice < 0 || ev->voice >= CON_VOICES) return;  // TEMPO names no voice; drawn as nothing
    const uint8_t voice = static_cast<uint8_t>(ev->voice);
    if (ev->type == VMUS_EVENT_NOTE)
        update(d, {ev->frame, static_cast<int16_t>(ev->note), voice, 1});
    else if (ev->type == VMUS_EVENT_VOLUME)
        update(d, {ev->frame, static_cast<int16_t>(ev->volume), voice, 0});
}

void con_display_options(ConDisplay& d, vmus_options& o) {
    o.on_event = con_display_event;
    o.event_ctx = &d;
}

void con_display_rewind(ConDisplay& d) {
    for (int v = 0; v < CON_VOICES; ++v) {
        d.base[v] = CON_WINDOW_BASE_START;
        d.column[v] = 0;
        d.note[v] = -1;
        d.volume[v] = 0;
    }
}

void con_display_bind(ConDisplay& d, const vmus_song* song) {
    d.song = song;
    const int n = vmus_voice_count(song);
    d.voices = n < CON_VOICES ? n : CON_VOICES;
    con_display_rewind(d);
    d.attached = 0;
    d.status_row = CON_STATUS_ROW;
    d.screen_rows = 0;
    d.title_row = CON_TITLE_ROW;
    d.title_lines = VMUS_TITLE_LINES;
    d.status_text[0] = 0;
    d.queue = nullptr;
    d.labels = 0;
    d.help = 0;
    d.help_rows = 0;
}

static int bar_row(int v) { return CON_VOICE_ROWS[v] + (v & 1); }

// Cells at a column outside 0..79 (a marker scrolled off the line) are not drawn.
static void set_attr(const ConDisplay& d, int column, int row, uint8_t attr) {
    if (!drawn(d) || column < 0 || column >= CON_SCREEN_COLUMNS) return;
    con_term_fill_attr(column, row, 1, attr);
}

void con_display_label(const ConDisplay& d, int v, char* out) {
    vmus_voice_state state;
    vmus_voice_state_init(&state);
    const bool known = vmus_voice(d.song, v, &state) == VMUS_OK;
    const bool sounds = known && state.channel >= 0 && state.channel < 3;  // channel 3 is silent
    const char channel = sounds ? static_cast<char>('A' + state.channel) : '-';
    char note[SONG_NOTE_NAME_BYTES] = "--";
    if (d.note[v] >= 0) song_note_name(static_cast<uint8_t>(d.note[v]), note);
    const uint32_t mask = vmus_muted_voices(d.song);
    const uint32_t all = d.voices >= 32 ? ~0u : (1u << d.voices) - 1;
    char flag = ' ';
    if ((mask >> v) & 1u)
        flag = 'M';
    else if (mask != 0 && (mask | (1u << v)) == all)
        flag = 'S';
    char text[64];
    std::snprintf(text, sizeof text, "%2d P%d %c %-4s %2d %c", v, known ? state.chip : 0, channel, note,
                  d.volume[v] & 15, flag);
    // Cut or padded to the label's columns.
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(CON_LABEL_COLUMNS)) n = CON_LABEL_COLUMNS;
    std::memcpy(out, text, n);
    std::memset(out + n, ' ', static_cast<size_t>(CON_LABEL_COLUMNS) - n);
    out[CON_LABEL_COLUMNS] = 0;
}

static void draw_label(ConDisplay& d, int v) {
    if (!drawn(d) || !d.labels || v >= d.voices) return;
    char text[CON_LABEL_COLUMNS + 1];
    con_display_label(d, v, text);
    const int row = CON_VOICE_ROWS[v];
    con_term_write(CON_LABEL_COLUMN, row, text, CON_LABEL_COLUMNS);
    con_term_fill_attr(CON_LABEL_COLUMN, row, CON_LABEL_COLUMNS, muted(d, v) ? CON_ATTR_LABEL_MUTED : CON_ATTR_LABEL);
}

// Each voice's strips, with the marker at its window's base.
static void draw_voices(ConDisplay& d) {
    if (!drawn(d)) return;
    const int n = d.voices;
    for (int v = 0; v < n; ++v) {
        const int r = CON_VOICE_ROWS[v];
        if ((v & 1) == 0) {
            con_term_fill_char(0, r, CON_SCREEN_COLUMNS, CON_CHAR_LOWER_HALF);
            con_term_fill_attr(0, r, CON_SCREEN_COLUMNS, bar_attr(d, v));
        } else {
            con_term_fill_char(0, r, CON_SCREEN_COLUMNS, CON_CHAR_UPPER_HALF);
            con_term_fill_attr(0, r, CON_SCREEN_COLUMNS, CON_ATTR_BLACK);
            con_term_fill_char(0, r + 1, CON_SCREEN_COLUMNS, CON_CHAR_UPPER_HALF);
            con_term_fill_attr(0, r + 1, CON_SCREEN_COLUMNS, bar_attr(d, v));
        }
    }
    for (int v = 0; v < n; ++v) set_attr(d, 2 * d.base[v], bar_row(v), marker_attr(d, v));
    for (int v = 0; v < n; ++v) draw_label(d, v);
}

void con_display_layout(ConDisplay& d, int screen_rows) {
    d.screen_rows = screen_rows;
    d.labels = d.attached && con_term_columns() > CON_SCREEN_COLUMNS;
    d.title_row = CON_TITLE_ROW;
    d.title_lines = VMUS_TITLE_LINES;
    d.status_row = CON_STATUS_ROW;
    // 1: a console that does not say its height, and is taller than the display.
    if (screen_rows <= 1 || screen_rows >= CON_DISPLAY_ROWS) return;
    const int pictures_end = d.voices > 0 ? bar_row(d.voices - 1) + 1 : 0;  // the first row below the pictures
    int lines = screen_rows - pictures_end - 1;                             // one row for the status line
    if (lines > VMUS_TITLE_LINES) lines = VMUS_TITLE_LINES;
    if (lines < 0) lines = 0;
    d.title_lines = lines;
    d.title_row = screen_rows - lines;
    d.status_row = d.title_row - 1 < CON_STATUS_ROW_SHORT ? d.title_row - 1 : CON_STATUS_ROW_SHORT;
    if (d.status_row < pictures_end) d.status_row = pictures_end;  // below the screen: not drawn
}

static void draw_titles(ConDisplay& d) {
    for (int i = 0; i < d.title_lines; ++i)
        con_term_write(0, d.title_row + i, vmus_title_bytes(d.song, i), VMUS_TITLE_COLUMNS);
}

void con_display_init(ConDisplay& d) {
    const int screen_rows = con_term_open(CON_DISPLAY_ROWS);
    d.attached = screen_rows > 0;
    d.status_text[0] = 0;
    d.help = 0;
    con_display_layout(d, screen_rows);
    if (d.attached) {
        draw_voices(d);
        draw_titles(d);
        con_term_flush();
    }
}

void con_display_redraw(ConDisplay& d) {
    if (!drawn(d)) return;
    for (int v = 0; v < d.voices; ++v) {
        vmus_voice_state state;
        vmus_voice_state_init(&state);
        d.volume[v] = vmus_voice(d.song, v, &state) == VMUS_OK ? state.volume : 0;
    }
    draw_voices(d);
    for (int v = 0; v < d.voices; ++v) con_draw_level(d, v, d.volume[v]);
}

void con_draw_level(ConDisplay& d, int voice, int level) {
    if (voice < 0 || voice >= CON_VOICES) return;
    d.volume[voice] = level & 15;
    if (!drawn(d)) return;
    // The console's coordinates are 16-bit.
    const int x = static_cast<int16_t>(2 * d.column[voice]);
    const int y = CON_VOICE_ROWS[voice];
    const bool dim = muted(d, voice);
    const int background = dim ? ((level & 15) ? CON_ATTR_LEVEL_MUTED : 0) : (level & 15) * 16;
    uint8_t attr;
    if (voice & 1)
        attr = static_cast<uint8_t>(background);
    else
        attr = static_cast<uint8_t>(background + (x == 2 * d.base[voice] ? marker_attr(d, voice) : bar_attr(d, voice)));
    set_attr(d, x, y, attr);
}

// Moves voice v's level cell to note's column, clearing the old one.
static void move_note(ConDisplay& d, int voice, int note) {
    int& base = d.base[voice];
    int& column = d.column[voice];
    con_draw_level(d, voice, 0);
    column = note / 2 - base;
    const int y = bar_row(voice);
    while (column < 0) {
        set_attr(d, 2 * base, y, bar_attr(d, voice));
        base -= 12;
        column += 12;
        set_attr(d, 2 * base, y, marker_attr(d, voice));
    }
    while (column >= CON_WINDOW_COLUMNS) {
        set_attr(d, 2 * base, y, bar_attr(d, voice));
        base += 12;
        column -= 12;
        set_attr(d, 2 * base, y, marker_attr(d, voice));
    }
}

void con_draw_note(ConDisplay& d, int voice, int note, int volume) {
    if (voice < 0 || voice >= CON_VOICES) return;
    move_note(d, voice, note);
    con_draw_level(d, voice, volume);
}

void con_display_defer(ConDisplay& d, ConDisplayQueue* q) {
    con_display_drop(d);
    d.queue = q;
    if (q) q->head = q->count = 0;
}

void con_display_apply(ConDisplay& d, int64_t heard) {
    ConDisplayQueue* q = d.queue;
    if (!q) return;
    while (q->count > 0 && q->updates[q->head].frame <= heard) {
        const ConDisplayUpdate u = q->updates[q->head];
        q->head = (q->head + 1) % CON_DISPLAY_QUEUE_UPDATES;
        --q->count;
        apply(d, u);
    }
}

void con_display_drop(ConDisplay& d) {
    ConDisplayQueue* q = d.queue;
    if (!q) return;
    const int attached = d.attached;
    d.attached = 0;
    while (q->count > 0) {
        apply(d, q->updates[q->head]);
        q->head = (q->head + 1) % CON_DISPLAY_QUEUE_UPDATES;
        --q->count;
    }
    d.attached = attached;
}

int con_display_pending(const ConDisplay& d) { return d.queue ? d.queue->count : 0; }

void con_display_status(ConDisplay& d, const char* text) {
    if (!d.attached) return;
    if (text != d.status_text) std::snprintf(d.status_text, sizeof d.status_text, "%s", text);
    char line[CON_SCREEN_COLUMNS];
    std::memset(line, ' ', sizeof line);
    const size_t len = std::strlen(text);
    std::memcpy(line, text, len < sizeof line ? len : sizeof line);
    const int shown = len < 40 ? 40 : (len < sizeof line ? static_cast<int>(len) : CON_SCREEN_COLUMNS);
    con_term_write(0, d.status_row, line, shown);
}

// The rows the key table covers: its own, and every row of the voices' pictures.
static int help_rows(const ConDisplay& d, int n) {
    const int v = d.voices - 1;
    const int pictures = v >= 0 ? CON_VOICE_ROWS[v] + 1 + (v & 1) : 0;
    const int rows = n > pictures ? n : pictures;
    return rows < CON_DISPLAY_HELP_ROWS ? rows : CON_DISPLAY_HELP_ROWS;
}

void con_display_help(ConDisplay& d, const char* const* rows, int n) {
    if (n > CON_DISPLAY_HELP_ROWS) n = CON_DISPLAY_HELP_ROWS;
    d.help = 1;
    d.help_rows = help_rows(d, n);
    if (!d.attached) return;
    const int width = d.labels ? CON_LABEL_COLUMN + CON_LABEL_COLUMNS : CON_SCREEN_COLUMNS;
    for (int r = 0; r < d.help_rows; ++r) {
        con_term_fill_char(0, r, width, ' ');
        con_term_fill_attr(0, r, width, CON_ATTR_HELP);
        if (r < n) {
            const size_t len = std::strlen(rows[r]);
            con_term_write(0, r, rows[r], static_cast<int>(len < CON_SCREEN_COLUMNS ? len : CON_SCREEN_COLUMNS));
        }
    }
}

void con_display_help_hide(ConDisplay& d) {
    if (!d.help) return;
    d.help = 0;
    if (!d.attached) return;
    const int width = d.labels ? CON_LABEL_COLUMN + CON_LABEL_COLUMNS : CON_SCREEN_COLUMNS;
    for (int r = 0; r < d.help_rows; ++r) {
        con_term_fill_char(0, r, width, ' ');
        con_term_fill_attr(0, r, width, CON_ATTR_BLACK);
    }
    con_display_redraw(d);
}

void con_display_flush(ConDisplay& d) {
    if (!d.attached) return;
    const int rows = con_term_size_changed();
    if (rows > 0) {
        // Another size: the rows laid out anew, everything drawn again on a clear screen.
        con_display_layout(d, rows);
        con_term_clear();
        con_display_redraw(d);
        draw_titles(d);
        if (d.status_text[0]) con_display_status(d, d.status_text);
    }
    con_term_flush();
}

void con_display_close(ConDisplay& d) {
    if (!d.attached) return;
    if (d.screen_rows > 1 && d.screen_rows <= CON_DISPLAY_ROWS) {
        // No row below the display: the prompt takes the status line's place,
        // so that nothing scrolls the voices' pictures off the top.
        char blank[CON_SCREEN_COLUMNS];
        std::memset(blank, ' ', sizeof blank);
        con_term_write(0, d.status_row, blank, CON_SCREEN_COLUMNS);
        con_term_close(d.status_row);
    } else {
        con_term_close(CON_DISPLAY_ROWS);
    }
    d.attached = 0;
}
