// The voice display, drawn through the console cell layer (con_term.h).
//
// Cell of voice v's level strip: row CON_VOICE_ROWS[v], character column
// 2 * display_column. Its bar lies on row CON_VOICE_ROWS[v] + (v & 1). For an
// even voice the strip and the bar share one cell (strip = background, bar =
// foreground), so painting a level keeps the bar's blue or the marker's yellow
// in the foreground; for an odd voice the strip is the background of a cell
// whose foreground is black.
#include "console/con_display.h"

#include <cstring>

#include "console/con_term.h"

static void move_note(ConDisplay& d, int voice, int note);

// What a hook asked for, drawn now.
static void apply(ConDisplay& d, const ConDisplayUpdate& u) {
    if (u.note) {
        move_note(d, u.voice, u.value);
        con_draw_level(d, u.voice, 0);
    } else {
        con_draw_level(d, u.voice, u.value);
    }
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
    ConDisplayUpdate& slot = q->updates[(q->head + q->count) % CON_DISPLAY_QUEUE_UPDATES];
    slot = u;
    slot.frame = q->frame;
    ++q->count;
}

// The engine calls the note hook before the NOTE sets the voice's volume to
// 0: the cell shows the volume the voice has after the NOTE, so that a note
// whose envelope stays at 0 (or that starts in the song's last tick) leaves
// no lit cell behind.
static void note_hook(void* ctx, int voice) {
    ConDisplay& d = *static_cast<ConDisplay*>(ctx);
    if (voice < 0 || voice >= SEQ_VOICES) return;
    update(d, {0, static_cast<int16_t>(d.engine->voices[voice].note), static_cast<uint8_t>(voice), 1});
}
static void level_hook(void* ctx, int voice, int level) {
    if (voice < 0 || voice >= SEQ_VOICES) return;  // drawn as nothing
    ConDisplay& d = *static_cast<ConDisplay*>(ctx);
    update(d, {0, static_cast<int16_t>(level), static_cast<uint8_t>(voice), 0});
}

void con_display_bind(ConDisplay& d, Engine& e) {
    d.engine = &e;
    d.attached = 0;
    d.status_row = CON_STATUS_ROW;
    d.screen_rows = 0;
    d.queue = nullptr;
    e.seq_note_hook = note_hook;
    e.seq_level_hook = level_hook;
    e.hook_ctx = &d;
}

static int bar_row(int v) { return CON_VOICE_ROWS[v] + (v & 1); }

// Cells at a column outside 0..79 (a marker scrolled off the line) are not drawn.
static void set_attr(int column, int row, uint8_t attr) {
    if (column < 0 || column >= CON_SCREEN_COLUMNS) return;
    con_term_fill_attr(column, row, 1, attr);
}

// Each voice's strips, with the marker at its window's base.
static void draw_voices(ConDisplay& d) {
    Engine& e = *d.engine;
    const int n = e.voice_count <= SEQ_VOICES ? e.voice_count : SEQ_VOICES;
    for (int v = 0; v < n; ++v) {
        const int r = CON_VOICE_ROWS[v];
        if ((v & 1) == 0) {
            con_term_fill_char(0, r, CON_SCREEN_COLUMNS, CON_CHAR_LOWER_HALF);
            con_term_fill_attr(0, r, CON_SCREEN_COLUMNS, CON_ATTR_BAR);
        } else {
            con_term_fill_char(0, r, CON_SCREEN_COLUMNS, CON_CHAR_UPPER_HALF);
            con_term_fill_attr(0, r, CON_SCREEN_COLUMNS, CON_ATTR_BLACK);
            con_term_fill_char(0, r + 1, CON_SCREEN_COLUMNS, CON_CHAR_UPPER_HALF);
            con_term_fill_attr(0, r + 1, CON_SCREEN_COLUMNS, CON_ATTR_BAR);
        }
    }
    for (int v = 0; v < n; ++v) set_attr(2 * e.voices[v].display_base, bar_row(v), CON_ATTR_MARKER);
}

void con_display_init(ConDisplay& d) {
    const int screen_rows = con_term_open(CON_DISPLAY_ROWS);
    d.attached = screen_rows > 0;
    d.screen_rows = screen_rows;
    // 1: a console that does not say its height, and is taller than the display.
    d.status_row = screen_rows > 1 && screen_rows < CON_DISPLAY_ROWS ? CON_STATUS_ROW_SHORT : CON_STATUS_ROW;
    Engine& e = *d.engine;
    if (d.attached) draw_voices(d);
    song_decode_title(e);
    if (d.attached) {
        for (int i = 0; i < TITLE_LINES; ++i) con_term_write(0, CON_TITLE_ROW + i, e.title.lines[i], TITLE_COLUMNS);
        con_term_flush();
    }
}

void con_display_redraw(ConDisplay& d) {
    if (!d.attached) return;
    draw_voices(d);
    const Engine& e = *d.engine;
    const int n = e.voice_count <= SEQ_VOICES ? e.voice_count : SEQ_VOICES;
    for (int v = 0; v < n; ++v) con_draw_level(d, v, e.voices[v].volume);
}

void con_draw_level(ConDisplay& d, int voice, int level) {
    if (!d.attached || voice < 0 || voice >= SEQ_VOICES) return;
    const Voice& v = d.engine->voices[voice];
    // The console's coordinates are 16-bit.
    const int x = static_cast<int16_t>(2 * v.display_column);
    const int y = CON_VOICE_ROWS[voice];
    const int background = (level & 15) * 16;
    uint8_t attr;
    if (voice & 1)
        attr = static_cast<uint8_t>(background);
    else
        attr = static_cast<uint8_t>(background + (x == 2 * v.display_base ? CON_ATTR_MARKER : CON_ATTR_BAR));
    set_attr(x, y, attr);
}

// Moves voice v's level cell to note's column, clearing the old one.
static void move_note(ConDisplay& d, int voice, int note) {
    Voice& v = d.engine->voices[voice];
    con_draw_level(d, voice, 0);
    v.display_column = note / 2 - v.display_base;
    const int y = bar_row(voice);
    while (v.display_column < 0) {
        if (d.attached) set_attr(2 * v.display_base, y, CON_ATTR_BAR);
        v.display_base -= 12;
        v.display_column += 12;
        if (d.attached) set_attr(2 * v.display_base, y, CON_ATTR_MARKER);
    }
    while (v.display_column > 39) {
        if (d.attached) set_attr(2 * v.display_base, y, CON_ATTR_BAR);
        v.display_base += 12;
        v.display_column -= 12;
        if (d.attached) set_attr(2 * v.display_base, y, CON_ATTR_MARKER);
    }
}

void con_draw_note(ConDisplay& d, int voice) {
    if (voice < 0 || voice >= SEQ_VOICES) return;
    move_note(d, voice, d.engine->voices[voice].note);
    con_draw_level(d, voice, d.engine->voices[voice].volume);
}

void con_display_defer(ConDisplay& d, ConDisplayQueue* q) {
    con_display_drop(d);
    d.queue = q;
    if (q) q->head = q->count = 0;
}

void con_display_stamp(ConDisplay& d, int64_t frame) {
    if (d.queue) d.queue->frame = frame;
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
    char line[CON_SCREEN_COLUMNS];
    std::memset(line, ' ', sizeof line);
    const size_t len = std::strlen(text);
    std::memcpy(line, text, len < sizeof line ? len : sizeof line);
    const int shown = len < 40 ? 40 : (len < sizeof line ? static_cast<int>(len) : CON_SCREEN_COLUMNS);
    con_term_write(0, d.status_row, line, shown);
}

void con_display_flush(ConDisplay& d) {
    if (d.attached) con_term_flush();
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
