// SPDX-License-Identifier: MIT
// The voice display: one picture per voice (a level strip above a blue bar
// with a yellow window marker, in half blocks) and the song's title lines
// below, drawn in console cells and updated by the library's events.
#pragma once

#include <cstdint>

#include "console/con_term.h"
#include "vmus/vmus.h"

constexpr int CON_VOICES = VMUS_MAX_VOICES;
constexpr int CON_WINDOW_BASE_START = 17;  // each window's first note column before the song's first note
constexpr int CON_WINDOW_COLUMNS = 40;     // note positions of a window; it scrolls by 12

// First text row of each voice's picture. Even voices use one row (level strip
// in the upper half, bar in the lower); odd voices two (level strip in the
// lower half of the first, bar in the upper half of the second).
constexpr int CON_VOICE_ROWS[CON_VOICES] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
constexpr int CON_TITLE_ROW = 20;     // title lines 0..3 on rows 20..23
constexpr int CON_STATUS_ROW = 24;    // the player's time line, below the title
constexpr int CON_STATUS_ROW_SHORT = 19;  // the time line on a screen of fewer than 25 rows: no picture uses it
constexpr int CON_DISPLAY_ROWS = 25;  // rows 0..24
constexpr int CON_SCREEN_COLUMNS_TEXT = 80;  // the longest status text kept

constexpr uint8_t CON_ATTR_BAR = 1;      // blue on black
constexpr uint8_t CON_ATTR_MARKER = 14;  // yellow on black
constexpr uint8_t CON_ATTR_BLACK = 0;
// A muted voice's strips: its bar dark grey, its marker light grey, a lit
// level cell dark grey whatever its level (the 16-colour palette's own dim
// colours, so that they read as dim on a VT terminal and the Windows console).
constexpr uint8_t CON_ATTR_BAR_MUTED = 8;
constexpr uint8_t CON_ATTR_MARKER_MUTED = 7;
constexpr uint8_t CON_ATTR_LEVEL_MUTED = 8 * 16;

// The labels beside the voices, on a screen wider than the display's 80
// columns: from column CON_LABEL_COLUMN on each voice's first row, as
// "VV Pk C NOTE VL F" (voice number, PSG k and channel A-C or - for the
// silent one, the note last heard or -- before any, volume, M for a muted
// voice, S for the one voice left playing when every other is muted).
constexpr int CON_LABEL_COLUMN = CON_SCREEN_COLUMNS + 1;
constexpr int CON_LABEL_COLUMNS = 18;
constexpr uint8_t CON_ATTR_LABEL = 7;        // light grey on black
constexpr uint8_t CON_ATTR_LABEL_MUTED = 8;  // dark grey on black

// Rows the key table may cover, from row 0: above the title lines and the
// short screen's status row.
constexpr int CON_DISPLAY_HELP_ROWS = CON_STATUS_ROW_SHORT;
constexpr uint8_t CON_ATTR_HELP = 7;

// One update of the display that an event asked for, kept until the sound of
// its tick is heard.
struct ConDisplayUpdate {
    int64_t frame;  // output frame at which its tick's sound starts
    int16_t value;  // the note (a NOTE) or the level 0..15 (a level change)
    uint8_t voice;
    uint8_t note;   // 1: a NOTE, which moves the level cell and paints it 0; 0: a level change
};

// Room for 1.3 s of sound where every one of twelve voices has a NOTE and a
// level change in each tick of 88 frames (the default tempo): more than the
// 0.6 s the default buffer holds. A longer --buffer or shorter ticks may
// fill it; then the oldest updates are drawn early. 256 KiB.
constexpr int CON_DISPLAY_QUEUE_UPDATES = 16384;

// A ring of updates in the order the events gave them; frames never decrease.
struct ConDisplayQueue {
    ConDisplayUpdate updates[CON_DISPLAY_QUEUE_UPDATES];
    int head;       // index of the oldest
    int count;      // updates kept
};

struct ConDisplay {
    const vmus_song* song;   // whose voices and title are shown
    int voices;              // the song's voices drawn, 1..CON_VOICES
    // Each voice's window: the note column at its left edge (moves only in
    // steps of 12) and the current note's position in it (0..39 after every
    // note; 0 before the first). Moved by the NOTE events, drawn or not.
    int base[CON_VOICES];
    int column[CON_VOICES];
    int attached;    // 1 once con_display_init has taken a console; draw nothing while 0
    int status_row;  // CON_STATUS_ROW, or CON_STATUS_ROW_SHORT when the screen is shorter than CON_DISPLAY_ROWS
    int screen_rows; // what con_term_open said: 0 none, 1 a height not known, else the screen's rows
    // Where the title lines are: rows title_row .. title_row + title_lines - 1
    // hold lines 0 .. title_lines - 1 (CON_TITLE_ROW and all four, but on a
    // screen too short for them).
    int title_row;
    int title_lines;
    char status_text[CON_SCREEN_COLUMNS_TEXT + 1];  // the status line last written, for a redraw
    ConDisplayQueue* queue;  // where the events' updates wait while attached; null: drawn at once
    int labels;      // 1 when the screen is wide enough for the labels beside the voices
    int help;        // 1 while the key table covers the voices: they are not drawn
    int help_rows;   // rows the key table covers
    // Each voice's note (-1 before any) and volume as last drawn: the labels'.
    int note[CON_VOICES];
    int volume[CON_VOICES];
};

// The events that drive d: sets on_event and event_ctx of the options a
// handle is opened with.
void con_display_options(ConDisplay& d, vmus_options& o);

// The library's event callback (ctx: the ConDisplay): a NOTE moves the
// voice's level cell as con_draw_note does and paints it with the volume the
// NOTE leaves (0); a VOLUME paints it as con_draw_level. Stamped with the
// event's frame. TEMPO draws nothing.
void con_display_event(void* ctx, const vmus_event* event);

// Binds d to song (opened with con_display_options) with every window at its
// start. Draws nothing; no queue (updates are drawn at once).
void con_display_bind(ConDisplay& d, const vmus_song* song);

// Every window back at its start, as the song's start has them (a seek that
// runs the song again from its start).
void con_display_rewind(ConDisplay& d);

// Takes the console (nothing is drawn when standard output is none), picks the
// rows for the screen's height (con_display_layout), draws each voice's
// strips and marker and writes the title lines.
void con_display_init(ConDisplay& d);

// The rows for a screen of screen_rows rows (as con_term_open gives it): on
// one of CON_DISPLAY_ROWS rows or more, or of a height not known, the title
// on rows 20..23 and the status line on row 24. On a shorter one the rows
// below the voices' pictures hold, from the bottom, as many title lines as
// fit (first lines first, at most 4) with one row left above them for the
// status line (row 19 at most): on 80 x 24 the title on rows 20..23, the
// status on row 19. Draws nothing.
void con_display_layout(ConDisplay& d, int screen_rows);

// Paints voice v's level cell (at its window's current column) with level 0..15.
void con_draw_level(ConDisplay& d, int voice, int level);

// Moves voice v's level cell to note (a NOTE opcode, 0..191), scrolling its
// window by 12 note columns as often as needed, and paints it with volume
// 0..15; moves the window even while nothing is drawn.
void con_draw_note(ConDisplay& d, int voice, int note, int volume);

// Draws every voice's strips, marker, level cell and label again from the
// windows and the voices' volumes (after a seek, which ran the song without
// drawing, or a change of the muted voices: a muted voice's strips are
// drawn dim). Nothing if not attached.
void con_display_redraw(ConDisplay& d);

// From now on the events' updates wait in q (null: drawn at once again),
// while d is attached, stamped with their events' frame; a full queue draws
// its oldest update at once, so that none is lost. Updates pending in the
// queue d had are dropped first (con_display_drop).
void con_display_defer(ConDisplay& d, ConDisplayQueue* q);

// Draws, in the order they came, the pending updates stamped at or before
// heard (the output frame heard now), exactly as the events would have drawn
// them at once; the rest stay.
void con_display_apply(ConDisplay& d, int64_t heard);

// Drops every pending update from the screen: none is drawn, but the level
// cells' columns and windows move as they would have, so that the display
// follows the notes as an unbroken play does (a seek redraws afterwards).
void con_display_drop(ConDisplay& d);

// Updates waiting in the queue; 0 without one.
int con_display_pending(const ConDisplay& d);

// Writes text (at most 80 characters, padded with spaces to 40) on d.status_row.
void con_display_status(ConDisplay& d, const char* text);

// Draws rows[0..n) (n <= CON_DISPLAY_HELP_ROWS) over the voices, which are
// not drawn until con_display_help_hide; the status line still is.
void con_display_help(ConDisplay& d, const char* const* rows, int n);

// Takes the key table away and draws the voices again (con_display_redraw).
void con_display_help_hide(ConDisplay& d);

// The label of voice v as drawn beside it (CON_LABEL_COLUMNS characters and
// a terminating zero into out): its PSG and channel from the handle, its
// note and volume as d last drew them, M or S from the handle's mask.
void con_display_label(const ConDisplay& d, int voice, char* out);

// Makes the drawing visible; once per tick. When the screen took another
// size (con_term_size_changed), lays the display out for it and draws it
// whole first: strips, markers, level cells, title lines and the status line.
void con_display_flush(ConDisplay& d);

// Gives the console back with the cursor below the display where the screen
// has a row below it (or its height is not known); on a screen of at most
// CON_DISPLAY_ROWS rows, on the status row, cleared, so that every voice row
// and title row stays on the screen. Nothing if not attached.
void con_display_close(ConDisplay& d);
