// SPDX-License-Identifier: MIT
// The voice display on a canvas, cell for cell the console player's: an
// 80 x 25 screen of text cells in the 16 console colours; each voice a level
// strip above a blue bar with a yellow window marker, drawn as half blocks;
// the title lines on rows 20 to 23 in their code page 437 glyphs; the status
// line on row 24.
//
// Cell of voice v's level strip: row VOICE_ROWS[v], column 2 * display
// column; its bar lies on row VOICE_ROWS[v] + (v & 1). An even voice's strip
// and bar share one cell (strip = background, bar = foreground of a lower
// half block), so painting a level keeps the bar's blue or the marker's
// yellow; an odd voice's strip is the background of an upper half block in
// black. A cell nothing has coloured shows in the default colours (light
// grey on black), as the title and status lines do.
//
// A NOTE paints the cell it leaves with level 0, moves the window by 12 note
// columns as often as needed to hold the note, and paints the new cell with
// the voice's volume after the NOTE (0: a note is silent until its envelope
// moves), so a note whose envelope stays at 0 leaves no cell lit.
//
// Beside the 80 columns each voice's strip row carries a label (voiceLabel),
// and the rows of a muted voice are drawn dimmed. The second view, 'scope',
// puts an oscilloscope per voice in place of rows 0 to 19: a grid of
// SCOPE_GRID_COLUMNS boxes a row, voice v in box v, each showing its label
// and the samples of the channel the voice names: 0 at the bottom of the box,
// the window's peak at its top (a peak below SCOPE_PEAK_MIN counts as that,
// so a quiet channel's wave stays small and a silent one flat). Quiet voices
// are many steps of the chips' volume below full scale: at one scale for all
// their waves would be a few pixels high; the label says the volume.
export const COLUMNS = 80;
export const LABEL_COLUMNS = 20;   // the label column to the right of the 80
export const WIDTH_COLUMNS = COLUMNS + LABEL_COLUMNS;
export const ROWS = 25;
export const CELL_WIDTH = 10;   // canvas pixels per cell
export const CELL_HEIGHT = 20;
export const VOICE_ROWS = [0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16];
export const TITLE_ROW = 20;
export const STATUS_ROW = 24;
export const WINDOW_COLUMNS = 40;     // note columns a window shows
export const WINDOW_STEP = 12;        // note columns a window moves by
export const DEFAULT_BASE = 17;       // a voice's first window starts at note column 17

// The console's 16 colours, as a VGA text screen shows them.
export const PALETTE = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];
export const ATTR_BAR = 0x01;     // blue on black
export const ATTR_MARKER = 0x0e;  // yellow on black
export const ATTR_BLACK = 0x00;
const ATTR_DEFAULT = 0x07;        // light grey on black
const UPPER_HALF = '\u2580';
const LOWER_HALF = '\u2584';
const FONT = `${CELL_HEIGHT - 4}px "DejaVu Sans Mono", "Liberation Mono", monospace`;
const DIM = 'rgba(0, 0, 0, 0.65)';   // laid over a muted voice's strip rows
export const STRIP_ROWS = 18;        // rows 0 to 17 hold the twelve voices' strips and bars
export const SCOPE_ROWS = TITLE_ROW; // the scope view covers rows 0 to 19
export const SCOPE_GRID_COLUMNS = 4;
export const SCOPE_WIDTH = WIDTH_COLUMNS * CELL_WIDTH / SCOPE_GRID_COLUMNS;  // 250 px
export const SCOPE_HEIGHT = 130;     // px: three rows of boxes in the 400 px of rows 0 to 19
export const SCOPE_WAVE = '#55ff55';
export const SCOPE_WAVE_MUTED = '#555555';
const SCOPE_FRAME = '#555555';
const SCOPE_MARGIN = 6;              // px between a box's edge and its wave
export const SCOPE_PEAK_MIN = 1024;  // of 32767: the least a box is scaled to
const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const CHANNEL_LETTERS = 'ABC';

// The name of a note table index (a NOTE opcode, or a pitch after
// transposition) as the song tool writes notes: index 0 is A0, two indexes a
// semitone, an odd one the quarter tone above ("+").
export function noteName(index) {
  const midi = 21 + (index >> 1);
  return `${NOTE_NAMES[midi % 12]}${Math.floor(midi / 12) - 1}${index & 1 ? '+' : ''}`;
}

// A voice's label: its number, its PSG and channel ("P1 B"; "-" for the
// silent channel 3), the note heard (pitch, or "--" before any), its volume,
// and M when muted or S when it is the one voice heard of several.
//   " 3 P3 A C#4  15 M"
export function voiceLabel(voice, chip, channel, pitch, volume, flag) {
  const where = `P${chip} ${channel >= 0 && channel < 3 ? CHANNEL_LETTERS[channel] : '-'}`;
  const note = pitch < 0 ? '--' : noteName(pitch);
  const text = `${String(voice).padStart(2)} ${where} ${note.padEnd(4)} ${String(volume).padStart(2)} ${flag || ''}`;
  return text.trimEnd();
}

export class ConsoleDisplay {
  constructor(canvas) {
    this.canvas = canvas;
    canvas.width = WIDTH_COLUMNS * CELL_WIDTH;
    canvas.height = ROWS * CELL_HEIGHT;
    this.ctx = canvas.getContext('2d');
    this.chars = new Array(COLUMNS * ROWS).fill(' ');
    this.attrs = new Uint8Array(COLUMNS * ROWS).fill(ATTR_DEFAULT);
    this.voices = [];
    this.voiceCount = 0;
    this.muted = 0;        // bit v: voice v's rows drawn dimmed
    this.labels = [];      // each voice's label
    this.view = 'strips';  // or 'scope'
    this.scopes = [];      // per voice: {samples: Int16Array or null, muted}
    this.dirty = true;
  }

  setMuted(mask) {
    if (mask === this.muted) return;
    this.muted = mask;
    this.dirty = true;
  }

  setLabels(labels) {
    if (labels.length === this.labels.length && labels.every((l, i) => l === this.labels[i])) return;
    this.labels = labels.slice();
    this.dirty = true;
  }

  setView(view) {
    if (view === this.view) return;
    this.view = view;
    this.dirty = true;
  }

  // What each voice's oscilloscope shows next: samples of its channel
  // (0..32767, oldest first; null for a voice that names no channel).
  setScopes(scopes) {
    this.scopes = scopes;
    if (this.view === 'scope') this.dirty = true;
  }

  // The voice drawn at canvas pixel (x, y), or -1: in the strip view the
  // voice whose strip or bar rows hold y (its label beside them included),
  // in the scope view the voice whose box holds the point.
  voiceAt(x, y) {
    if (x < 0 || x >= this.canvas.width || y < 0) return -1;
    let v = -1;
    if (this.view === 'scope') {
      const row = Math.floor(y / SCOPE_HEIGHT);
      if (y < SCOPE_ROWS * CELL_HEIGHT && row * SCOPE_GRID_COLUMNS < VOICE_ROWS.length) {
        v = row * SCOPE_GRID_COLUMNS + Math.floor(x / SCOPE_WIDTH);
      }
    } else {
      const row = Math.floor(y / CELL_HEIGHT);
      // Even voices take one row, odd ones the two below it: three rows a pair.
      if (row < STRIP_ROWS) v = 2 * Math.floor(row / 3) + (row % 3 === 0 ? 0 : 1);
    }
    return v < this.voiceCount ? v : -1;
  }

  // Clears the screen and draws the song's strips, markers and title lines
  // (four strings of 40 glyphs) as a new song's start.
  start(voiceCount, titleLines) {
    this.chars.fill(' ');
    this.attrs.fill(ATTR_DEFAULT);
    this.voiceCount = Math.min(voiceCount, VOICE_ROWS.length);
    this.resetVoices();
    for (let i = 0; i < 4; ++i) {
      const glyphs = Array.from(titleLines[i] || '');
      for (let c = 0; c < 40; ++c) this.chars[(TITLE_ROW + i) * COLUMNS + c] = glyphs[c] || ' ';
    }
    this.dirty = true;
  }

  // The strips and markers drawn again, every window at its start (after a seek).
  resetVoices() {
    this.voices = [];
    for (let v = 0; v < this.voiceCount; ++v) {
      this.voices.push({ base: DEFAULT_BASE, column: 0 });
      const r = VOICE_ROWS[v];
      if ((v & 1) === 0) {
        this.fill(r, LOWER_HALF, ATTR_BAR);
      } else {
        this.fill(r, UPPER_HALF, ATTR_BLACK);
        this.fill(r + 1, UPPER_HALF, ATTR_BAR);
      }
    }
    for (let v = 0; v < this.voiceCount; ++v) this.setAttr(2 * this.voices[v].base, barRow(v), ATTR_MARKER);
    this.dirty = true;
  }

  // Places each voice as the library reports it after a seek: its window from
  // the start moved to its last note, the cell lit with its volume.
  resync(states) {
    this.resetVoices();
    states.forEach((s, v) => {
      if (s.note !== 0 || s.volume !== 0) this.note(v, s.note, s.volume);
    });
  }

  // A NOTE of opcode note (0..191); volume is the voice's volume after it.
  note(voice, note, volume) {
    const d = this.voices[voice];
    if (!d) return;
    this.level(voice, 0);
    d.column = (note >> 1) - d.base;
    const y = barRow(voice);
    while (d.column < 0 || d.column >= WINDOW_COLUMNS) {
      const step = d.column < 0 ? -WINDOW_STEP : WINDOW_STEP;
      this.setAttr(2 * d.base, y, ATTR_BAR);
      d.base += step;
      d.column -= step;
      this.setAttr(2 * d.base, y, ATTR_MARKER);
    }
    this.level(voice, volume);
  }

  // Paints voice's level cell with level 0..15.
  level(voice, level) {
    const d = this.voices[voice];
    if (!d) return;
    const x = 2 * d.column;
    const background = (level & 15) << 4;
    const attr = voice & 1 ? background : background | (x === 2 * d.base ? ATTR_MARKER : ATTR_BAR);
    this.setAttr(x, VOICE_ROWS[voice], attr);
  }

  // text on the status row, padded to 40 columns.
  status(text) {
    const glyphs = Array.from(text.padEnd(40)).slice(0, COLUMNS);
    for (let c = 0; c < COLUMNS; ++c) this.chars[STATUS_ROW * COLUMNS + c] = glyphs[c] || ' ';
    this.dirty = true;
  }

  // The colour index of the upper or lower half of a cell, as drawn.
  halfColour(column, row, lower) {
    const i = row * COLUMNS + column;
    const a = this.attrs[i];
    const ch = this.chars[i];
    const fg = a & 15, bg = a >> 4;
    if (ch === UPPER_HALF) return lower ? bg : fg;
    if (ch === LOWER_HALF) return lower ? fg : bg;
    return bg;
  }

  // Paints the changed screen onto the canvas.
  draw() {
    if (!this.dirty) return;
    this.dirty = false;
    const g = this.ctx;
    const half = CELL_HEIGHT / 2;
    g.textBaseline = 'middle';
    g.textAlign = 'center';
    g.font = FONT;
    const scope = this.view === 'scope';
    for (let row = scope ? SCOPE_ROWS : 0; row < ROWS; ++row) {
      for (let col = 0; col < COLUMNS; ++col) {
        const i = row * COLUMNS + col;
        const x = col * CELL_WIDTH, y = row * CELL_HEIGHT;
        const ch = this.chars[i];
        if (ch === UPPER_HALF || ch === LOWER_HALF) {
          g.fillStyle = PALETTE[this.halfColour(col, row, false)];
          g.fillRect(x, y, CELL_WIDTH, half);
          g.fillStyle = PALETTE[this.halfColour(col, row, true)];
          g.fillRect(x, y + half, CELL_WIDTH, half);
          continue;
        }
        g.fillStyle = PALETTE[this.attrs[i] >> 4];
        g.fillRect(x, y, CELL_WIDTH, CELL_HEIGHT);
        if (ch !== ' ') {
          g.fillStyle = PALETTE[this.attrs[i] & 15];
          g.fillText(ch, x + CELL_WIDTH / 2, y + half + 1);
        }
      }
    }
    g.fillStyle = PALETTE[ATTR_BLACK];
    g.fillRect(COLUMNS * CELL_WIDTH, scope ? SCOPE_ROWS * CELL_HEIGHT : 0, LABEL_COLUMNS * CELL_WIDTH,
      (scope ? ROWS - SCOPE_ROWS : ROWS) * CELL_HEIGHT);
    if (scope) {
      this.drawScopes();
      return;
    }
    g.textAlign = 'left';
    for (let v = 0; v < this.voiceCount; ++v) {
      const dim = (this.muted >> v) & 1;
      if (dim) {
        g.fillStyle = DIM;
        g.fillRect(0, VOICE_ROWS[v] * CELL_HEIGHT, COLUMNS * CELL_WIDTH, (1 + (v & 1)) * CELL_HEIGHT);
      }
      if (this.labels[v]) {
        g.fillStyle = PALETTE[dim ? 8 : 7];
        g.fillText(this.labels[v], (COLUMNS + 1) * CELL_WIDTH, VOICE_ROWS[v] * CELL_HEIGHT + half + 1);
      }
    }
  }

  // Each voice's box: a frame, the label at its top, the wave below.
  drawScopes() {
    const g = this.ctx;
    g.fillStyle = PALETTE[ATTR_BLACK];
    g.fillRect(0, 0, this.canvas.width, SCOPE_ROWS * CELL_HEIGHT);
    g.textAlign = 'left';
    g.textBaseline = 'top';
    g.lineWidth = 1;
    for (let v = 0; v < this.voiceCount; ++v) {
      const x0 = (v % SCOPE_GRID_COLUMNS) * SCOPE_WIDTH, y0 = Math.floor(v / SCOPE_GRID_COLUMNS) * SCOPE_HEIGHT;
      const dim = (this.muted >> v) & 1;
      g.strokeStyle = SCOPE_FRAME;
      g.strokeRect(x0 + 1.5, y0 + 1.5, SCOPE_WIDTH - 3, SCOPE_HEIGHT - 3);
      g.fillStyle = PALETTE[dim ? 8 : 7];
      g.fillText(this.labels[v] || '', x0 + SCOPE_MARGIN, y0 + 4);
      const top = y0 + CELL_HEIGHT + 2, height = SCOPE_HEIGHT - CELL_HEIGHT - 2 - SCOPE_MARGIN;
      const samples = this.scopes[v] ? this.scopes[v].samples : null;
      const width = SCOPE_WIDTH - 2 * SCOPE_MARGIN;
      g.strokeStyle = dim ? SCOPE_WAVE_MUTED : SCOPE_WAVE;
      g.beginPath();
      if (!samples || samples.length < 2) {
        g.moveTo(x0 + SCOPE_MARGIN, top + height);
        g.lineTo(x0 + SCOPE_MARGIN + width, top + height);
      } else {
        const step = width / (samples.length - 1);
        let peak = SCOPE_PEAK_MIN;
        for (let i = 0; i < samples.length; ++i) peak = Math.max(peak, samples[i]);
        for (let i = 0; i < samples.length; ++i) {
          const x = x0 + SCOPE_MARGIN + i * step;
          const y = top + height - (samples[i] / peak) * height;
          if (i === 0) g.moveTo(x, y + 0.5);
          else g.lineTo(x, y + 0.5);
        }
      }
      g.stroke();
    }
    g.textBaseline = 'middle';
  }

  fill(row, ch, attr) {
    for (let c = 0; c < COLUMNS; ++c) {
      this.chars[row * COLUMNS + c] = ch;
      this.attrs[row * COLUMNS + c] = attr;
    }
    this.dirty = true;
  }

  // A cell at a column outside the screen (a marker scrolled off) is not drawn.
  setAttr(column, row, attr) {
    if (column < 0 || column >= COLUMNS) return;
    this.attrs[row * COLUMNS + column] = attr;
    this.dirty = true;
  }
}

function barRow(v) { return VOICE_ROWS[v] + (v & 1); }
