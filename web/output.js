// A song's output as the page plays and saves it: the library's RENDER frames
// (the bytes of `vmusplay SONG OUT.raw`), ending at the song's own end or, for
// a song that does not end, at a length the person sets, with a fade-out over
// the last seconds before that length.
//
// The fade is linear in amplitude and applied to the 16-bit frames after the
// mixdown, as `vmusplay --end TIME --fade SECONDS` fades: over the fade's N
// frames that end at frame E, frame i keeps (E - 1 - i) / N of each sample,
// truncated towards zero, so that every frame before the fade is unchanged
// and the fade's last frame is silent. A fade longer than the output began
// before its first frame: the first frame is already scaled down.
import { RATE_HZ } from './vmus.js';

export const DEFAULT_END_MS = 180000;   // 3:00 for a song that does not end
export const DEFAULT_FADE_MS = 10000;   // faded over its last 10 s
export const WAV_HEADER_BYTES = 44;

// Milliseconds to frames at rateHz, truncated: ms * rate / 1000, as vmusplay
// converts its --end and --fade. Exact for whole ms below 2^53 / rate (some
// 1500 years at 192000 Hz).
export function msToFrames(ms, rateHz = RATE_HZ) {
  return rateHz === RATE_HZ ? Math.floor(ms * (RATE_HZ / 100) / 10) : Math.floor(ms * rateHz / 1000);
}

// The frame at which the output ends: the song's length, or for a song that
// does not end (lengthFrames -1) endMs. fadeMs (whole ms) applies only then,
// counted back from that end.
// Frames are at rateHz.
export function outputPlan(lengthFrames, { endMs = DEFAULT_END_MS, fadeMs = DEFAULT_FADE_MS, rateHz = RATE_HZ } = {}) {
  if (lengthFrames >= 0) return { endFrame: lengthFrames, fadeFrames: 0 };
  return { endFrame: msToFrames(Math.max(0, endMs), rateHz), fadeFrames: msToFrames(Math.max(0, fadeMs), rateHz) };
}

export class SongOutput {
  // song: an open Song (RENDER); plan: {endFrame, fadeFrames} from outputPlan.
  constructor(song, plan) {
    this.song = song;
    this.setPlan(plan);
  }

  setPlan({ endFrame, fadeFrames }) {
    this.endFrame = endFrame;
    this.fadeFrames = fadeFrames;
  }

  get position() { return this.song.positionFrames; }

  // The output has ended: at its end frame, or the library has no more frames
  // (the song's end, or the run limit of a song that does not end).
  get ended() { return this.position >= this.endFrame || this.song.ended !== 0; }

  seek(frame) { this.song.seekFrames(Math.max(0, Math.min(frame, this.endFrame))); }

  // Fills out (an Int16Array, interleaved) with the next frames, and
  // channels, when given, with their channel samples (unfaded: Song.render);
  // returns how many, fewer than out holds only at the end.
  next(out, channels = null) {
    const start = this.position;
    const want = Math.max(0, Math.min(out.length >> 1, this.endFrame - start));
    const n = want > 0 ? this.song.render(out, want, channels) : 0;
    applyFade(out, n, start, this.endFrame, this.fadeFrames);
    return n;
  }
}

// A fade of at most this many frames (27 hours) is scaled in doubles: a
// sample times a frame count stays below 2^47, exact, and a quotient that is
// not whole lies at least 2^-32 from an integer, far beyond its rounding
// error, so truncating it is exact. Longer fades take BigInt, as vmusplay
// takes 64-bit integers.
const FADE_FRAMES_IN_DOUBLES = 2 ** 32;

// Scales n frames of out, the first of which is output frame start, by the
// fade of fadeFrames that ends at endFrame.
export function applyFade(out, n, start, endFrame, fadeFrames) {
  if (fadeFrames <= 0) return;
  const first = Math.max(0, endFrame - fadeFrames - start);
  const last = Math.min(n, endFrame - start);
  if (fadeFrames <= FADE_FRAMES_IN_DOUBLES) {
    for (let f = first; f < last; ++f) {
      const k = endFrame - 1 - (start + f);
      out[2 * f] = Math.trunc(out[2 * f] * k / fadeFrames);
      out[2 * f + 1] = Math.trunc(out[2 * f + 1] * k / fadeFrames);
    }
    return;
  }
  const fade = BigInt(fadeFrames);
  for (let f = first; f < last; ++f) {
    const k = BigInt(endFrame - 1 - (start + f));
    out[2 * f] = Number(BigInt(out[2 * f]) * k / fade);
    out[2 * f + 1] = Number(BigInt(out[2 * f + 1]) * k / fade);
  }
}

// The 44-byte header of `vmusplay SONG OUT.wav`: PCM, 2 channels, 44100 Hz,
// 16 bits, for dataBytes bytes of frames.
export function wavHeader(dataBytes) {
  const h = new DataView(new ArrayBuffer(WAV_HEADER_BYTES));
  const text = (at, s) => { for (let i = 0; i < 4; ++i) h.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF');
  h.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  h.setUint32(16, 16, true);
  h.setUint16(20, 1, true);
  h.setUint16(22, 2, true);
  h.setUint32(24, RATE_HZ, true);
  h.setUint32(28, RATE_HZ * 4, true);
  h.setUint16(32, 4, true);
  h.setUint16(34, 16, true);
  text(36, 'data');
  h.setUint32(40, dataBytes, true);
  return new Uint8Array(h.buffer);
}

// The whole output of a new RENDER handle of bytes as a WAV file's parts (an
// array of Uint8Arrays for a Blob: the header, then blocks of frames), with
// the plan of outputPlan and the voices of mutedVoices (a mask) muted from
// the start. Samples are little-endian, as the wasm memory holds them.
export function renderWav(vmus, bytes, planOptions, mutedVoices = 0) {
  const song = vmus.open(bytes);
  try {
    song.mutedVoices = mutedVoices;
    const out = new SongOutput(song, outputPlan(song.lengthFrames, planOptions));
    const parts = [];
    let dataBytes = 0;
    for (;;) {
      const block = new Int16Array(2 * 65536);
      const n = out.next(block);
      if (n === 0) break;
      parts.push(new Uint8Array(block.buffer, 0, 4 * n));
      dataBytes += 4 * n;
    }
    return [wavHeader(dataBytes), ...parts];
  } finally {
    song.close();
  }
}
