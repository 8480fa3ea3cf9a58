// SPDX-License-Identifier: MIT
// libvmus in the page: the WebAssembly build of the C API (vmus_core.js and
// vmus_core.wasm, made by scripts/web.sh) behind a small JavaScript interface.
//
//     const vmus = await loadVmus();
//     const song = vmus.open(await file.arrayBuffer());   // throws VmusError
//     const pcm = new Int16Array(2 * 4096);
//     while (song.render(pcm) > 0) { ... }
//     song.close();
//
// Counts of audio are frames (a left and a right sample) at 44100 Hz, as in
// the C API, or at the rate a song was opened at (8000 to 192000 Hz). A handle owns memory inside the module: close it when done.
import createVmusCore from './vmus_core.js';

export const RATE_HZ = 44100;
export const TITLE_LINES = 4;
export const Behaviour = Object.freeze({ RENDER: 0, PLAY: 1, PLUGIN: 2 });
export const EventType = Object.freeze({ NOTE: 1, VOLUME: 2, TEMPO: 3 });
export const End = Object.freeze({ NOT_YET: 0, SONG: 1, RUN_LIMIT: 2 });

const EVENT_BYTES = 40;       // struct WebEvent in vmus_web.cpp
const VOICE_STATE_INTS = 8;   // vmus_voice_state: its uint32_t size, then seven ints
const OUT_OF_MEMORY = 12;     // VMUS_ERR_OUT_OF_MEMORY
export const MAX_FILE_BYTES = 65535;  // VMUS_MAX_FILE_BYTES: a longer song is refused
export const CHANNEL_SAMPLES = 12;    // VMUS_CHANNEL_SAMPLES: four chips of three channels, per frame

// A refusal from the library: code is the vmus_result, message its text
// ("song has no voices", ...).
export class VmusError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'VmusError';
    this.code = code;
  }
}

// Loads and instantiates the module. url names vmus_core.wasm when it does
// not lie beside this file.
export async function loadVmus({ wasmUrl } = {}) {
  const core = await createVmusCore(wasmUrl ? { locateFile: () => wasmUrl } : {});
  return new Vmus(core);
}

class Vmus {
  constructor(core) {
    this.core = core;
    this.version = core.UTF8ToString(core._vmus_version());
  }

  errorString(code) { return this.core.UTF8ToString(this.core._vmus_error_string(code)); }

  // Opens a song from an ArrayBuffer or a typed array (copied). behaviour is
  // a Behaviour (RENDER, the bytes of `vmusplay SONG OUT.raw`, by default);
  // with events the handle keeps the voices' events for takeEvents(); with
  // channels render() can give the twelve channel samples beside the frames;
  // rateHz is the output's rate (8000 to 192000; PLUGIN takes 44100 only);
  // loops (0 to 100) and fadeMs are vmusplay's --loops and --fade: a song
  // that loops plays its loop that many times, then fadeMs of fade (frames:
  // ms x rate / 1000, truncated), and ends; one that falls silent ends there
  // (0, the default: the output as if neither were found).
  open(bytes, { behaviour = Behaviour.RENDER, events = false, channels = false, rateHz = RATE_HZ, loops = 0,
    fadeMs = 0 } = {}) {
    const c = this.core;
    const all = bytes instanceof ArrayBuffer ? new Uint8Array(bytes)
      : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    // Past MAX_FILE_BYTES the answer is "too large" whatever follows: one
    // byte more is copied, not the whole buffer.
    const data = all.subarray(0, MAX_FILE_BYTES + 1);
    const ptr = c._malloc(Math.max(1, data.length));
    const holder = c._malloc(4);
    let result = OUT_OF_MEMORY;
    let web = 0;
    if (ptr && holder) {
      c.HEAPU8.set(data, ptr);
      const fadeFrames = Math.floor(Math.floor(fadeMs) * rateHz / 1000);
      result = c._vmus_web_open(ptr, data.length, behaviour, events ? 1 : 0, channels ? 1 : 0, rateHz, loops,
        fadeFrames, holder);
      web = c.HEAPU32[holder >> 2];
    }
    c._free(holder);
    c._free(ptr);
    if (result !== 0) throw new VmusError(result, this.errorString(result));
    return new Song(this, web, channels);
  }

  // "NOTE", "REST", ... as the trace names the opcode.
  commandName(opcode) { return this.core.UTF8ToString(this.core._vmus_command_name(opcode)); }

  // The mask of a list of voices as vmusplay --mute takes it ("0,3,5-8": bit
  // v for voice v; "" for none). A bad list throws a VmusError whose message
  // says why ("a voice is out of range (voices are 0 to 11)", ...).
  parseVoiceList(text) {
    const c = this.core;
    const bytes = new TextEncoder().encode(String(text));
    const ptr = c._malloc(bytes.length + 1);
    const out = c._malloc(8);
    if (!ptr || !out) {
      c._free(ptr);
      c._free(out);
      throw new VmusError(OUT_OF_MEMORY, this.errorString(OUT_OF_MEMORY));
    }
    c.HEAPU8.set(bytes, ptr);
    c.HEAPU8[ptr + bytes.length] = 0;
    c.HEAPU32[(out >> 2) + 1] = 0;
    const r = c._vmus_parse_voice_list(ptr, out, out + 4);
    const mask = c.HEAPU32[out >> 2];
    const reason = c.HEAPU32[(out >> 2) + 1];
    const why = r !== 0 ? (reason ? c.UTF8ToString(reason) : this.errorString(r)) : '';
    c._free(ptr);
    c._free(out);
    if (r !== 0) throw new VmusError(r, why);
    return mask;
  }
}

class Song {
  constructor(vmus, web, channels) {
    const c = vmus.core;
    this.vmus = vmus;
    this.web = web;
    this.handle = c._vmus_web_song(web);
    this.channels = channels;  // render() can give the channel samples
    this.bufferPtr = 0;
    this.channelPtr = 0;
    this.bufferFrames = 0;
    this.voiceCount = c._vmus_voice_count(this.handle);
    // Frames per second of this song's output (RATE_HZ unless opened at another).
    this.rateHz = c._vmus_rate_hz(this.handle);
    // Title lines as UTF-8 (each byte as its code page 437 glyph), 40 columns each.
    this.titleLines = [];
    // The same lines as the player decodes the file's bytes: codes 27..127.
    this.titleBytes = [];
    for (let l = 0; l < TITLE_LINES; ++l) {
      this.titleLines.push(c.UTF8ToString(c._vmus_title_utf8(this.handle, l)));
      const p = c._vmus_title_bytes(this.handle, l);
      this.titleBytes.push(c.HEAPU8.slice(p, p + 40));
    }
    // Exact length of the output in frames, -1 when the song does not end.
    this.lengthFrames = c._vmus_web_length_frames(web);
    this.lengthMs = c._vmus_length_ms(this.handle);
    // The loop found (its first frame and the first loop's frames) and the
    // silence point (the frames before it), -1 for none: facts of the song,
    // whatever the loops it was opened with.
    this.loopStartFrames = c._vmus_web_loop_start_frames(web);
    this.loopLengthFrames = c._vmus_web_loop_length_frames(web);
    this.silenceFrames = c._vmus_web_silence_frames(web);
    this.pluginLengthMs = c._vmus_plugin_length_ms(this.handle);
    // The song time the measuring run covered, in whole seconds (as ms): for a
    // song that does not end, the time up to the run limit.
    this.measuredMs = c._vmus_measured_ms(this.handle);
    const range = c._malloc(8);
    c._vmus_tempo_range(this.handle, range, range + 4);
    this.tempoMin = c.HEAPU32[range >> 2];
    this.tempoMax = c.HEAPU32[(range >> 2) + 1];
    c._free(range);
  }

  get positionFrames() { return this.vmus.core._vmus_web_position_frames(this.web); }
  // An End value.
  get ended() { return this.vmus.core._vmus_ended(this.handle); }

  // Renders into out (an Int16Array: the library's samples; a Float32Array:
  // the same divided by 32768), at most frames frames (default: as many as out
  // holds). Returns the frames written; fewer than asked only at the end.
  // With channels (an Int16Array of CHANNEL_SAMPLES per frame, on a handle
  // opened with channels, and out an Int16Array) each frame's twelve channel
  // samples go there too: chip k's channel c (0 A, 1 B, 2 C) of frame i at
  // 12 * i + 3 * k + c, 0..32767, 0 where the mask silences the channel.
  render(out, frames = out.length >> 1, channels = null) {
    const c = this.vmus.core;
    if (this.closed) throw new Error('the song is closed');
    frames = Math.min(frames, out.length >> 1);
    const float = out instanceof Float32Array;
    if (!float && !(out instanceof Int16Array)) throw new TypeError('render needs an Int16Array or a Float32Array');
    if (channels) {
      if (!this.channels) throw new Error('the song was not opened with channels');
      if (float || !(channels instanceof Int16Array)) throw new TypeError('channel samples need Int16Arrays');
      frames = Math.min(frames, Math.floor(channels.length / CHANNEL_SAMPLES));
    }
    let done = 0;
    while (done < frames) {
      const want = Math.min(frames - done, 16384);
      this.reserve(want);
      let n;
      if (channels) {
        n = c._vmus_render_channels(this.handle, this.bufferPtr, this.channelPtr, want);
        const at = this.channelPtr >> 1;
        channels.set(c.HEAP16.subarray(at, at + CHANNEL_SAMPLES * n), CHANNEL_SAMPLES * done);
      } else {
        n = float ? c._vmus_web_render_f32(this.web, this.bufferPtr, want)
          : c._vmus_render(this.handle, this.bufferPtr, want);
      }
      if (float) out.set(c.HEAPF32.subarray(this.bufferPtr >> 2, (this.bufferPtr >> 2) + 2 * n), 2 * done);
      else out.set(c.HEAP16.subarray(this.bufferPtr >> 1, (this.bufferPtr >> 1) + 2 * n), 2 * done);
      done += n;
      if (n < want) break;
    }
    return done;
  }

  // The muted voices, bit v for voice v (0: none). Setting applies from the
  // next tick none of whose frames have been rendered; after a seek to every
  // tick, so a seek to the position rendered makes the sound from there
  // anew with the mask. Bits beyond voiceCount are dropped.
  get mutedVoices() { return this.vmus.core._vmus_muted_voices(this.handle); }
  set mutedVoices(mask) {
    const r = this.vmus.core._vmus_set_muted_voices(this.handle, mask >>> 0);
    if (r !== 0) throw new VmusError(r, this.vmus.errorString(r));
  }

  // To frame (clamped to 0 and to the end); the frames after it are exactly
  // those an unbroken render gives. No events fire.
  seekFrames(frame) {
    const r = this.vmus.core._vmus_web_seek_frames(this.web, Math.floor(frame));
    if (r !== 0) throw new VmusError(r, this.vmus.errorString(r));
  }

  seekMs(ms) { this.seekFrames(Math.floor(ms * this.rateHz / 1000)); }

  // The voice as the song has left it after the last tick run.
  voice(index) {
    const c = this.vmus.core;
    const p = c._malloc(4 * VOICE_STATE_INTS);
    try {
      c.HEAPU32[p >> 2] = 4 * VOICE_STATE_INTS;  // what vmus_voice_state_init sets: the struct's size
      const r = c._vmus_voice(this.handle, index, p);
      if (r !== 0) throw new VmusError(r, this.vmus.errorString(r));
      const v = c.HEAP32.subarray((p >> 2) + 1, (p >> 2) + VOICE_STATE_INTS);
      return { note: v[0], pitch: v[1], volume: v[2], chip: v[3], channel: v[4], noise: v[5] === 1, active: v[6] === 1 };
    } finally {
      c._free(p);
    }
  }

  // The events since the last call, in order ({type, voice, note, pitch,
  // volume, tempo, tick, durationTicks, frame}), and how many were lost to
  // the handle's fixed array (a song whose ticks give no frames can run
  // thousands of ticks in one render).
  takeEvents() {
    const c = this.vmus.core;
    const count = c._vmus_web_event_count(this.web);
    const dropped = c._vmus_web_events_dropped(this.web);
    const base = c._vmus_web_events(this.web);
    const events = new Array(count);
    const i32 = c.HEAP32, u32 = c.HEAPU32, f64 = c.HEAPF64;
    for (let i = 0; i < count; ++i) {
      const w = (base + i * EVENT_BYTES) >> 2;
      events[i] = {
        type: i32[w], voice: i32[w + 1], note: i32[w + 2], pitch: i32[w + 3], volume: i32[w + 4],
        tempo: u32[w + 5], tick: u32[w + 6], durationTicks: i32[w + 7], frame: f64[(w + 8) >> 1],
      };
    }
    c._vmus_web_events_clear(this.web);
    return { events, dropped };
  }

  close() {
    if (this.closed) return;
    const c = this.vmus.core;
    c._vmus_web_close(this.web);
    if (this.bufferPtr) c._free(this.bufferPtr);
    if (this.channelPtr) c._free(this.channelPtr);
    this.bufferPtr = 0;
    this.channelPtr = 0;
    this.closed = true;
  }

  reserve(frames) {
    if (frames <= this.bufferFrames) return;
    const c = this.vmus.core;
    if (this.bufferPtr) c._free(this.bufferPtr);
    if (this.channelPtr) c._free(this.channelPtr);
    this.bufferPtr = c._malloc(frames * 8);
    this.channelPtr = this.channels ? c._malloc(frames * 2 * CHANNEL_SAMPLES) : 0;
    const ok = this.bufferPtr && (this.channelPtr || !this.channels);
    this.bufferFrames = ok ? frames : 0;
    if (!ok) throw new VmusError(OUT_OF_MEMORY, this.vmus.errorString(OUT_OF_MEMORY));
  }
}
