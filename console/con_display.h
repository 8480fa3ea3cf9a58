// The voice display: one picture per voice (a level strip above a blue bar
// with a yellow window marker, in half blocks) and the song's title lines
// below, drawn in console cells and updated through the engine's hooks.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// First text row of each voice's picture. Even voices use one row (level strip
// in the upper half, bar in the lower); odd voices two (level strip in the
// lower half of the first, bar in the upper half of the second).
constexpr int CON_VOICE_ROWS[SEQ_VOICES] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
constexpr int CON_TITLE_ROW = 20;     // title lines 0..3 on rows 20..23
constexpr int CON_STATUS_ROW = 24;    // the player's time line, below the title
constexpr int CON_STATUS_ROW_SHORT = 19;  // the time line on a screen of fewer than 25 rows: no picture uses it
constexpr int CON_DISPLAY_ROWS = 25;  // rows 0..24

constexpr uint8_t CON_ATTR_BAR = 1;      // blue on black
constexpr uint8_t CON_ATTR_MARKER = 14;  // yellow on black
constexpr uint8_t CON_ATTR_BLACK = 0;

struct ConDisplay {
    Engine* engine;  // whose voices and title are shown
    int attached;    // 1 once con_display_init has taken a console; draw nothing while 0
    int status_row;  // CON_STATUS_ROW, or CON_STATUS_ROW_SHORT when the screen is shorter than CON_DISPLAY_ROWS
    int screen_rows; // what con_term_open said: 0 none, 1 a height not known, else the screen's rows
};

// Binds d to e and the engine's note and level hooks to the display: a NOTE
// moves the voice's level cell as con_draw_note does and paints it with the
// volume the NOTE leaves (0); a level change paints it as con_draw_level.
// Draws nothing.
void con_display_bind(ConDisplay& d, Engine& e);

// Takes the console (nothing is drawn when standard output is none), draws each
// voice's strips and marker, decodes the title and writes its four lines, and
// picks the status row for the screen's height.
void con_display_init(ConDisplay& d);

// Paints voice v's level cell (at its current display_column) with level 0..15.
void con_draw_level(ConDisplay& d, int voice, int level);

// Moves voice v's level cell to its current note, scrolling its window by 12
// note columns as often as needed, and paints it with the voice's volume;
// updates display_base and display_column even while nothing is drawn.
void con_draw_note(ConDisplay& d, int voice);

// Draws every voice's strips, marker and level cell again from the voices'
// state (after a seek, which ran the song without drawing). Nothing if not
// attached.
void con_display_redraw(ConDisplay& d);

// Writes text (at most 80 characters, padded with spaces to 40) on d.status_row.
void con_display_status(ConDisplay& d, const char* text);

// Makes the drawing visible; once per tick.
void con_display_flush(ConDisplay& d);

// Gives the console back with the cursor below the display where the screen
// has a row below it (or its height is not known); on a screen of at most
// CON_DISPLAY_ROWS rows, on the status row, cleared, so that every voice row
// and title row stays on the screen. Nothing if not attached.
void con_display_close(ConDisplay& d);
