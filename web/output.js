// SPDX-License-Identifier: MIT
// A song's output as the page plays and saves it: the library's RENDER frames
// (the bytes of `vmusplay SONG OUT.raw`), ending at the song's own end; for a
// song that loops, after DEFAULT_LOOPS times round its loop and a fade of
// DEFAULT_FADE_MS (the library's loops, as vmusplay renders it); for one that
// falls silent, at its silence point; for a song that does neither, or a
// looping one once the person sets a length or fade of their own, at that
// length, with a fade-out over the last seconds before it.
//
// The fade is linear in amplitude and applied to the 16-bit frames after the
// mixdown, as `vmusplay --end TIME --fade SECONDS` fades: over the fade's N
// frames that end at frame E, frame i keeps (E - 1 - i) / N of each sample,
// truncated towards zero, so that every frame before the fade is unchanged
// and the fade's last frame is silent. A fade longer than the output began
// before its first frame: the first frame is already scaled down.
import { RATE_HZ } from './vmus.js';

export const DEFAULT_END_MS = 180000;   // 3:00 for a song that does not end and has no loop
export const DEFAULT_FADE_MS = 10000;   // faded over its last 10 s; a looping song's fade after its loops
export const DEFAULT_LOOPS = 2;         // times round a looping song's loop, as vmusplay renders it
export const WAV_HEADER_BYTES = 44;
export const WAV_SMPL_BYTES = 68;       // the smpl chunk of one loop, its 8-byte header included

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

// Opens bytes as the page plays them (openOptions: vmus.open's, its loops
// and fade left to this): with the default loops and fade, unless custom (the
// person has set a length or fade) and the song loops, when it is opened
// without loops so that the plan's length and fade apply. Returns {song,
// plan, looped}: looped when the library's loops end the output.
// endMs, fadeMs, custom: the length fields; rateHz: openOptions' rate.
export function openForOutput(vmus, bytes, openOptions, { endMs, fadeMs, custom = false }) {
  const rateHz = openOptions.rateHz ?? RATE_HZ;
  let song = vmus.open(bytes, { ...openOptions, loops: DEFAULT_LOOPS, fadeMs: DEFAULT_FADE_MS });
  let looped = song.loopStartFrames >= 0 && song.lengthFrames >= 0;
  if (looped && custom) {
    song.close();
    song = vmus.open(bytes, openOptions);
    looped = false;
  }
  return { song, plan: outputPlan(song.lengthFrames, { endMs, fadeMs, rateHz }), looped };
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
// 16 bits, for dataBytes bytes of frames (and extraBytes of chunks after them).
export function wavHeader(dataBytes, extraBytes = 0) {
  const h = new DataView(new ArrayBuffer(WAV_HEADER_BYTES));
  const text = (at, s) => { for (let i = 0; i < 4; ++i) h.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF');
  h.setUint32(4, 36 + dataBytes + extraBytes, true);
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

// The smpl chunk vmusplay writes after a looping WAV render's frames: one
// forward loop from frame start over frames frames (its end the loop's last
// frame), a sample period of 10^9 / 44100 ns truncated, unity note 60, played
// for ever.
export function wavSmpl(start, frames) {
  const h = new DataView(new ArrayBuffer(WAV_SMPL_BYTES));
  'smpl'.split('').forEach((ch, i) => h.setUint8(i, ch.charCodeAt(0)));
  h.setUint32(4, WAV_SMPL_BYTES - 8, true);
  const words = [0, 0, Math.floor(1e9 / RATE_HZ), 60, 0, 0, 0, 1, 0, 0, 0, start, start + frames - 1, 0, 0];
  words.forEach((w, i) => h.setUint32(8 + 4 * i, w, true));
  return new Uint8Array(h.buffer);
}

// The whole output of a new RENDER handle of bytes at 44100 Hz as a WAV
// file's parts (an array of Uint8Arrays for a Blob: the header, then blocks
// of frames, then for a looping song's default output the smpl chunk of its
// first loop, as `vmusplay SONG OUT.wav` writes), with the length fields of
// openForOutput and the voices of mutedVoices (a mask) muted from the start.
// Samples are little-endian, as the wasm memory holds them.
export function renderWav(vmus, bytes, planOptions, mutedVoices = 0) {
  const { song, plan, looped } = openForOutput(vmus, bytes, {}, planOptions);
  try {
    song.mutedVoices = mutedVoices;
    const out = new SongOutput(song, plan);
    const parts = [];
    let dataBytes = 0;
    for (;;) {
      const block = new Int16Array(2 * 65536);
      const n = out.next(block);
      if (n === 0) break;
      parts.push(new Uint8Array(block.buffer, 0, 4 * n));
      dataBytes += 4 * n;
    }
    const frames = dataBytes / 4;
    const loop = looped && song.loopLengthFrames > 0 && song.loopStartFrames + song.loopLengthFrames <= frames;
    if (!loop) return [wavHeader(dataBytes), ...parts];
    return [wavHeader(dataBytes, WAV_SMPL_BYTES), ...parts, wavSmpl(song.loopStartFrames, song.loopLengthFrames)];
  } finally {
    song.close();
  }
}
