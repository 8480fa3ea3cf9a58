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
export const COLUMNS = 80;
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

export class ConsoleDisplay {
  constructor(canvas) {
    this.canvas = canvas;
    canvas.width = COLUMNS * CELL_WIDTH;
    canvas.height = ROWS * CELL_HEIGHT;
    this.ctx = canvas.getContext('2d');
    this.chars = new Array(COLUMNS * ROWS).fill(' ');
    this.attrs = new Uint8Array(COLUMNS * ROWS).fill(ATTR_DEFAULT);
    this.voices = [];
    this.voiceCount = 0;
    this.dirty = true;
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
    for (let row = 0; row < ROWS; ++row) {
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
