// SPDX-License-Identifier: MIT
// The play loop: one song through the audio sink, with the voice display,
// the status line and the keys.
#pragma once

#include "console/con_audio.h"
#include "console/con_display.h"
#include "console/con_range.h"
#include "vmus/vmus.h"

// Why con_play returned.
enum ConPlayEnd {
    CON_PLAY_ENDED = 0,      // the song reached its end
    CON_PLAY_QUIT = 1,       // Escape or q: stop the whole run
    CON_PLAY_NEXT = 2,       // n: go on with the next song
    CON_PLAY_INTERRUPT = 3,  // Ctrl-C or a termination signal (ConPlayInfo's signal says which)
    CON_PLAY_NO_AUDIO = 4,   // the audio output could not be opened (a.error says why); nothing drawn
    CON_PLAY_PREVIOUS = 5,   // b or Backspace: go back to the song before (the first: its start again)
};

// One line of the key table: the keys, what they do. The table ends with
// {nullptr, nullptr}; --help and the ? overlay both show it.
struct ConKeyHelp {
    const char* keys;
    const char* what;
};
extern const ConKeyHelp CON_PLAY_KEYS[];

// The voice a voice key toggles: 1..9 voices 0..8, 0 voice 9, - voice 10,
// = voice 11 (the number row, left to right); -1 for any other key.
int con_play_voice_key(int key);

// Seconds before the song's end (or the range's) that End goes to.
constexpr int CON_PLAY_END_LEAD_S = 10;

struct ConPlayInfo {
    int length_s;    // the song's length as played, seconds rounded to the nearest; < 0 when it does not end
    int index;       // 1-based position of this song on the command line
    int count;       // songs on the command line
    int* signal;     // where CON_PLAY_INTERRUPT leaves the signal number (SIGINT for a
                     // Ctrl-C that names none); null: not wanted
    const ConRange* range = nullptr;  // the part to play (con_play_range); null: the whole song
    // The song's loop in the handle's frames (PLAY: every loop as long as
    // the first), -1 for none, and the loops it plays before the fade (0:
    // for ever). The status line counts the loops.
    int64_t loop_start = -1, loop_frames = -1;
    int loops = 0;
    int loop_now = 0;  // for the status text: the loop heard, 1-based; 0: none yet; -1: the fade after the last
};

// Frames between two looks at the status line: a tenth of a second.
constexpr int CON_STATUS_FRAMES = 4410;

// The options of the handle con_play plays: PLAY, with the events driving d.
// Open the song with them, then con_display_bind(d, song).
void con_play_options(ConDisplay& d, vmus_options& o);

// Opens the audio output; only when it plays, takes the keyboard
// (con_key_open) and draws the display, so that a dead output leaves the
// terminal as it was. Plays song (a PLAY handle at its start, opened with
// con_play_options and bound to d) tick by tick, every tick's whole frames
// (the fraction dropped) in pieces of at most 576, until it ends or a key
// stops it; one key is taken per tick, a tick of no frames included, so that
// a song whose ticks give no frames plays until a key stops it. Space and p
// pause (the sound stops; the loop sleeps in the keyboard wait) and resume.
// Left and Right seek 5 s back and forward, Page Up and Page Down 30 s, Home
// to the start, End to CON_PLAY_END_LEAD_S before the end (nothing for a
// song that does not end, or when that is not ahead of the time heard),
// counted from the time heard, also while paused (it stays paused): the
// frames after a seek are those an unbroken play gives from there, the
// display and the status line show the new place at once, and a seek past
// the end ends the song (CON_PLAY_ENDED). The voice keys (con_play_voice_key,
// for voices the song has), s (solo the voice last toggled, voice 0 before
// any; on a voice soloed already, unmute all) and u (unmute all) change the
// handle's muted voices and seek to the time heard, so that the change is
// heard at once (also while paused); the mask the handle had at the start is
// where they begin. ? draws the key table over the voices until the next
// key, which then only takes it away (a signal still stops). n and b (or
// Backspace) drop the queued sound and return at once; q and Escape let it
// play out. With a range, the song starts at
// its start (a seek before the first frame), fades out before its end and
// stops there. The display shows the sound heard, not the ticks run: the
// updates of a tick are drawn once the time heard reaches the tick's first
// frame (none while paused), and after the song's end the loop goes on drawing
// them while the queued sound plays out, taking q, Escape, n and signals.
// Gives the keyboard back, closes the output (what is still queued plays out),
// draws what is still pending and gives the console back.
ConPlayEnd con_play(vmus_song* song, ConDisplay& d, ConAudio& a, const ConPlayInfo& info);

// The range a request asks of the song as played (every tick's whole frames
// from its first tick: the length of a PLAY handle, which its open
// measured). 0 when it can be played; 1 with a one-line reason in error (cap
// bytes), as con_range_make gives it.
int con_play_range(const vmus_song* song, const ConRangeRequest& q, ConRange& r, char* error, size_t cap);

// Left, Right, Page Up, Page Down or Home.
bool con_play_is_seek_key(int key);

// The status text: "01:23 / 03:10", with "  [paused]" and "  (2/5)" as they apply.
void con_play_status_text(char* out, int cap, int elapsed_s, const ConPlayInfo& info, int paused);
