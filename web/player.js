// SPDX-License-Identifier: MIT
// The page: a list of songs (opened, dropped or a demo), the console display
// on a canvas, and the sound through an AudioWorklet at the AudioContext's own
// rate (48000 Hz on most machines): the library renders at that rate, so the
// browser resamples nothing. Until the context exists (the first play) songs
// open at 44100; the page's address may pin the rate with ?rate=HZ. Save as
// WAV keeps 44100 Hz, the bytes of `vmusplay SONG OUT.wav`.
//
// The main thread renders ahead: it keeps about AHEAD_FRAMES of frames queued
// in the worklet (blocks of BLOCK_FRAMES, sent as each status comes back), so
// that a main thread busy for a while leaves the sound whole. A stream is the
// frames from one place in one song; a seek or a new song starts a new one
// (its generation), which drops what the worklet had queued, so a seek is
// heard at once. The time heard is the stream's first frame plus the frames
// the worklet has played of it; the display applies each event when the
// frame it belongs to is heard.
//
// A song that loops plays twice round its loop and a 10 s fade (the
// library's loops, as vmusplay renders it), one that falls silent ends there,
// one that does neither plays for the length and fade fields (3:00 and 10 s);
// once the person sets those fields they apply to the looping songs too.
//
// Voices are muted on the song's handle (its mask). A change starts a new
// stream from the time heard, as a seek does: the library's seek after the
// change makes the tick there again with the mask, so the change is heard at
// once. The channel samples rendered with each block are kept in a ring of
// RING_FRAMES, indexed by the stream's frame, for the oscilloscopes, which
// show the SCOPE_FRAMES before the time heard.
import { loadVmus, VmusError, RATE_HZ, EventType, MAX_FILE_BYTES, CHANNEL_SAMPLES } from './vmus.js';
import { ConsoleDisplay, voiceLabel } from './display.js';
import {
  SongOutput, outputPlan, openForOutput, renderWav, msToFrames, DEFAULT_END_MS, DEFAULT_FADE_MS,
} from './output.js';

const BLOCK_FRAMES = 4096;
const AHEAD_S = 1;              // ten times the longest busy spell the page is tested against
const TOPUP_MS = 50;            // a top-up also runs on a timer, should status messages pause
const ERR_CANNOT_OPEN = 10;     // VMUS_ERR_CANNOT_OPEN: "file cannot be opened"
const SEEK_SMALL_S = 5;
const SEEK_LARGE_S = 30;
const RING_FRAMES = 131072;     // 3 s of channel samples: more than AHEAD_FRAMES and a scope's window
const SCOPE_FRAMES = 1024;      // 23 ms a scope shows
// The keys that toggle voices 0 to 11, as the console player has them.
export const VOICE_KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '='];

// The mask that leaves voice v alone heard of count voices.
export const soloMask = (v, count) => ((1 << count) - 1) & ~(1 << v);

const $ = (id) => document.getElementById(id);

// The length and fade fields read as vmusplay reads --end and --fade, to
// whole milliseconds (NaN for anything else, blanks around allowed): a time
// is "SS" (up to 9 digits), "M:SS" (up to 7 digits of minutes, SS below 60),
// either with a fraction of 1 to 3 digits; a fade is seconds, "S" or "S.mmm".
const fractionMs = (digits) => (digits ? Number(digits.padEnd(3, '0')) : 0);

export function parseTime(text) {
  const m = /^\s*(?:(\d{1,7}):(\d{1,2})|(\d{1,9}))(?:\.(\d{1,3}))?\s*$/.exec(text);
  if (!m) return NaN;
  const seconds = m[3] !== undefined ? Number(m[3]) : Number(m[1]) * 60 + Number(m[2]);
  if (m[2] !== undefined && Number(m[2]) >= 60) return NaN;
  return seconds * 1000 + fractionMs(m[4]);
}

export function parseSeconds(text) {
  const m = /^\s*(\d{1,9})(?:\.(\d{1,3}))?\s*$/.exec(text);
  return m ? Number(m[1]) * 1000 + fractionMs(m[2]) : NaN;
}

const TENTHS_BELOW_S = 10;  // lengths shorter than this are shown in tenths of a second

// "M:SS.mmm" of a frame count at rateHz, truncated to the ms: the length
// field's text, which parseTime reads back.
export function fieldTime(frames, rateHz = RATE_HZ) {
  const ms = Math.floor(frames * 1000 / rateHz);
  return `${Math.floor(ms / 60000)}:${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}.` +
    String(ms % 1000).padStart(3, '0');
}

// A span of frames as the song facts say it: "8.5 s", or "2 ms" below a tenth.
export function spanText(frames, rateHz = RATE_HZ) {
  const ms = frames * 1000 / rateHz;
  return ms < 100 ? `${Math.max(1, Math.round(ms))} ms` : `${(Math.floor(ms / 100) / 10).toFixed(1)} s`;
}

// The song facts' words for its loop or its silence point; '' for neither.
export function loopText(song) {
  const r = song.rateHz;
  if (song.loopStartFrames >= 0 && song.loopLengthFrames >= 0) {
    return `loops at ${clock(song.loopStartFrames, true, r)}, ${spanText(song.loopLengthFrames, r)} long`;
  }
  if (song.silenceFrames >= 0) return `falls silent at ${clock(song.silenceFrames, true, r)}`;
  return '';
}

// "MM:SS" of a frame count at rateHz (truncated), or "MM:SS.t" with tenths.
export function clock(frames, tenths = false, rateHz = RATE_HZ) {
  if (frames < 0) return tenths ? '--:--.-' : '--:--';
  const t = Math.floor(frames * 10 / rateHz);
  const s = Math.floor(t / 10);
  const whole = `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
  return tenths ? `${whole}.${t % 10}` : whole;
}

// "time / length" as the page shows it: a length under TENTHS_BELOW_S seconds
// (a song of 0.8 s would read 00:00 / 00:00) in tenths, both figures alike.
export function timeText(heard, length, rateHz = RATE_HZ) {
  const tenths = length >= 0 && length < TENTHS_BELOW_S * rateHz;
  return `${clock(heard, tenths, rateHz)} / ${clock(length, tenths, rateHz)}`;
}

// The rate ?rate=HZ in the page's address pins (within the library's range),
// or 0 for the AudioContext's own.
function pinnedRate() {
  const r = Number(new URLSearchParams(window.location.search).get('rate'));
  return Number.isInteger(r) && r >= 8000 && r <= 192000 ? r : 0;
}

class Player {
  constructor(vmus) {
    this.vmus = vmus;
    this.display = new ConsoleDisplay($('screen'));
    this.list = [];          // {name, bytes}
    this.index = -1;
    this.song = null;
    this.output = null;
    this.context = null;
    this.node = null;
    this.rate = pinnedRate() || RATE_HZ;  // frames per second of the songs opened: the context's once it is there
    this.generation = 0;
    this.streamStart = 0;    // output frame of the stream's first frame
    this.sent = 0;           // frames of the stream sent to the worklet
    this.consumed = 0;       // frames of the stream the worklet has played
    this.songConsumed = 0;   // frames played of the current song, since it was loaded
    this.limitFrame = -1;    // for a song that does not end: the output's frames to the run limit
    this.underrun = 0;       // frames the worklet filled with silence while playing
    this.ending = false;     // the stream's last block is sent
    this.playing = false;
    this.state = 'empty';    // empty, stopped, playing, paused, ended
    this.pending = [];       // events not yet heard, in frame order
    this.block = new Int16Array(2 * BLOCK_FRAMES);
    this.channelBlock = new Int16Array(CHANNEL_SAMPLES * BLOCK_FRAMES);
    this.ring = new Int16Array(CHANNEL_SAMPLES * RING_FRAMES);  // stream frame f at f % RING_FRAMES
    this.heard = [];         // per voice {pitch, volume} as heard: -1 before any note
    this.lastToggled = -1;   // the voice the solo key acts on
    this.view = 'strips';
    this.startMask = 0;      // the voices each song starts muted: the address's ?mute=LIST
    this.settingErrors = []; // what was wrong with the address: shown with every list's errors
    this.endMs = DEFAULT_END_MS;
    this.fadeMs = DEFAULT_FADE_MS;
    this.custom = false;     // the person has set the length fields: they apply to looping songs too
    this.looped = false;     // the current song's output ends after its loops and fade (the library's)
    this.errors = [];
    setInterval(() => this.topUp(), TOPUP_MS);
    const frame = () => { this.show(); requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
  }

  get heardFrame() { return this.streamStart + this.consumed; }
  get endFrame() { return this.output ? this.output.endFrame : 0; }
  // Where the output stops: its end, or the run limit of a song that does not
  // end when that comes first (the fade still counts back from endFrame, as
  // vmusplay's does).
  get stopFrame() { return this.limitFrame >= 0 ? Math.min(this.endFrame, this.limitFrame) : this.endFrame; }

  // --- the list -------------------------------------------------------------

  // Songs given as {name, bytes}: each is opened once to see that it plays;
  // refused ones show their reason and are left out. Plays entry first (or
  // the playable one after it).
  async setList(entries, first = 0) {
    this.errors = this.settingErrors.slice();
    const good = [];
    let start = -1;
    entries.forEach((entry, i) => {
      try {
        this.vmus.open(entry.bytes).close();
        if (i >= first && start < 0) start = good.length;
        good.push(entry);
      } catch (e) {
        if (!(e instanceof VmusError)) throw e;
        this.errors.push(`${entry.name}: ${e.message}`);
      }
    });
    this.showErrors();
    if (good.length === 0) return;
    this.list = good;
    await this.load(start < 0 ? 0 : start, true);
  }

  // Files from the file picker or a drop. Like the players, reads no more
  // than one byte past the largest song, which the library then refuses as
  // too large; a file that cannot be read (a dropped folder) gets the
  // library's words for that.
  async openFiles(files) {
    const entries = [];
    const unreadable = [];
    for (const f of files) {
      try {
        entries.push({ name: f.name, bytes: new Uint8Array(await f.slice(0, MAX_FILE_BYTES + 1).arrayBuffer()) });
      } catch {
        unreadable.push(`${f.name}: ${this.vmus.errorString(ERR_CANNOT_OPEN)}`);
      }
    }
    await this.setList(entries);
    if (unreadable.length) {
      this.errors.push(...unreadable);
      this.showErrors();
    }
  }

  showErrors() {
    const box = $('error');
    box.textContent = this.errors.join('\n');
    box.hidden = this.errors.length === 0;
  }

  // Makes song i of the list the current one, at its start; plays it when play.
  async load(i, play) {
    this.closeSong();
    const entry = this.list[i];
    this.index = i;
    let opened;
    try {
      opened = openForOutput(this.vmus, entry.bytes, { events: true, channels: true, rateHz: this.rate },
        this.lengthFields());
    } catch (e) {
      if (!(e instanceof VmusError)) throw e;
      this.errors.push(`${entry.name}: ${e.message}`);
      this.showErrors();
      this.state = 'empty';
      $('wav').disabled = true;
      return;
    }
    const s = this.song = opened.song;
    this.looped = opened.looped;
    this.output = new SongOutput(s, opened.plan);
    this.limitFrame = s.lengthFrames < 0 ? this.runLimitFrame(entry.bytes, s.measuredMs) : -1;
    this.songConsumed = 0;
    this.display.start(s.voiceCount, s.titleLines);
    // A new song starts with the voices of ?mute=LIST muted, or none.
    s.mutedVoices = this.startMask;
    this.display.setMuted(s.mutedVoices);
    this.heard = Array.from({ length: s.voiceCount }, () => ({ pitch: -1, volume: 0 }));
    this.lastToggled = -1;
    $('songname').textContent = entry.name;
    $('voices').textContent = ` · ${s.voiceCount} voice${s.voiceCount === 1 ? '' : 's'}`;
    $('demo').value = entry.demo ? entry.name : '';
    $('queue').textContent = this.list.length > 1 ? `(${i + 1}/${this.list.length})` : '';
    // The length fields: for a song that does not end (a looping one too);
    // until the person sets them, a looping song's show the length it has.
    const loops = s.loopStartFrames >= 0;
    $('endless').hidden = s.lengthFrames >= 0 && !loops;
    $('endlesswhy').textContent = loops ? 'This song loops' : 'This song does not end';
    if (!this.custom) {
      $('end').value = this.looped ? fieldTime(s.lengthFrames, this.rate) : '3:00';
      $('fade').value = String(DEFAULT_FADE_MS / 1000);
    }
    const loopWords = loopText(s);
    $('loop').textContent = loopWords ? ` · ${loopWords}` : '';
    this.loopMarks();
    $('wav').disabled = false;
    $('wavstate').textContent = '';
    this.updateSeekBar();
    this.state = 'stopped';
    this.startStream();
    if (play) await this.play();
  }

  // The frames a song that does not end renders before its run limit: a seek
  // of a second handle past the measured song time (the output is never
  // longer than the song time) stops there. -1 when that cannot be had.
  runLimitFrame(bytes, measuredMs) {
    let scratch = null;
    try {
      scratch = this.vmus.open(bytes, { rateHz: this.rate });
      scratch.seekFrames(msToFrames(measuredMs + 1000, this.rate));
      return scratch.ended !== 0 ? scratch.positionFrames : -1;
    } catch (e) {
      if (!(e instanceof VmusError)) throw e;
      return -1;
    } finally {
      if (scratch) scratch.close();
    }
  }

  closeSong() {
    if (this.song) this.song.close();
    this.song = null;
    this.output = null;
    this.limitFrame = -1;
  }

  plan() {
    return outputPlan(this.song ? this.song.lengthFrames : 0,
      { endMs: this.endMs, fadeMs: this.fadeMs, rateHz: this.rate });
  }

  lengthFields() { return { endMs: this.endMs, fadeMs: this.fadeMs, custom: this.custom }; }

  // The loop's first time round marked under the seek bar: where it starts
  // and where it ends, as shares of the bar's range.
  loopMarks() {
    const marks = $('loopmarks');
    const s = this.song;
    const stop = this.stopFrame;
    const show = s && s.loopStartFrames >= 0 && s.loopLengthFrames > 0 && stop > 0;
    marks.hidden = !show;
    if (!show) return;
    const at = (f) => `${Math.min(100, 100 * f / stop).toFixed(3)}%`;
    marks.style.setProperty('--loop-start', at(s.loopStartFrames));
    marks.style.setProperty('--loop-end', at(s.loopStartFrames + s.loopLengthFrames));
    marks.title = `loop: ${clock(s.loopStartFrames, true, this.rate)} to ` +
      `${clock(s.loopStartFrames + s.loopLengthFrames, true, this.rate)}`;
  }

  // The length and fade a song that does not end plays and saves with; from
  // now on also a looping song's, which is opened again without the
  // library's loops, at the time heard.
  async setEndless(endMs, fadeMs) {
    this.endMs = endMs;
    this.fadeMs = fadeMs;
    this.custom = true;
    if (!this.output) return;
    if (this.looped) {
      const at = this.heardFrame;
      const playing = this.state === 'playing';
      await this.load(this.index, false);
      if (at > 0) this.seekTo(at);
      if (playing) await this.play();
      return;
    }
    this.output.setPlan(this.plan());
    this.updateSeekBar();
    this.seekTo(this.heardFrame);  // the queued frames were faded for the old plan
  }

  // The seek bar's range, and the word when the run limit comes before the
  // length set for a song that does not end.
  updateSeekBar() {
    $('seek').max = String(this.stopFrame);
    this.loopMarks();
    const cut = this.output && this.limitFrame >= 0 && this.limitFrame < this.endFrame;
    $('limit').hidden = !cut;
    $('limit').textContent = cut
      ? `It stops at its run limit after ${clock(this.limitFrame, true, this.rate)}, before this length: the output ends there.`
      : '';
  }

  // --- sound ------------------------------------------------------------------

  async ensureAudio() {
    if (this.context) return;
    // The context's own rate, where the library renders at it; else (or when
    // the address pins one) a context at the rate chosen.
    const pinned = pinnedRate();
    let context = new AudioContext(pinned ? { sampleRate: pinned, latencyHint: 'playback' } : { latencyHint: 'playback' });
    if (context.sampleRate < 8000 || context.sampleRate > 192000) {
      await context.close();
      context = new AudioContext({ sampleRate: RATE_HZ, latencyHint: 'playback' });
    }
    await context.audioWorklet.addModule(new URL('./vmus_worklet.js', import.meta.url));
    const node = new AudioWorkletNode(context, 'vmus-output', { numberOfInputs: 0, outputChannelCount: [2] });
    node.port.onmessage = (e) => this.status(e.data);
    node.connect(context.destination);
    this.context = context;
    this.node = node;
    if (context.sampleRate !== this.rate) {
      // The song opened before the context was there: again at the context's
      // rate, at the same time.
      const at = this.output ? this.output.position / this.rate : 0;
      this.rate = context.sampleRate;
      if (this.song) {
        await this.load(this.index, false);
        if (at > 0) this.seekTo(Math.floor(at * this.rate));
        return;
      }
    }
    this.startStream();
  }

  post(message, transfer) {
    if (this.node) this.node.port.postMessage(message, transfer || []);
  }

  // A new stream from the output's position: the worklet drops what it holds
  // and takes the stream's first block in the same message, so that no
  // render quantum falls between the two.
  startStream() {
    ++this.generation;
    this.streamStart = this.output ? this.output.position : 0;
    this.sent = 0;
    this.consumed = 0;
    this.ending = false;
    this.pending = [];
    if (!this.node) return;
    const first = this.output ? this.renderBlock() : null;
    this.post({ type: 'reset', generation: this.generation, frames: first }, first ? [first.buffer] : []);
    if (this.ending || !this.output) this.post({ type: 'end', generation: this.generation });
    else this.topUp();
  }

  // Renders and sends blocks until AHEAD_FRAMES are queued or the output ends.
  topUp() {
    if (!this.output || !this.node || this.ending) return;
    while (!this.ending && this.sent - this.consumed < AHEAD_S * this.rate) {
      const frames = this.renderBlock();
      if (frames) this.post({ type: 'block', generation: this.generation, frames }, [frames.buffer]);
      if (this.ending) this.post({ type: 'end', generation: this.generation });
    }
  }

  // The next block of the stream as floats, or null when the output has no
  // more frames; sets ending after the stream's last block.
  renderBlock() {
    const n = this.output.next(this.block, this.channelBlock);
    this.takeEvents();
    let frames = null;
    if (n > 0) {
      for (let f = 0; f < n;) {
        const at = (this.sent + f) % RING_FRAMES;
        const take = Math.min(n - f, RING_FRAMES - at);
        const from = this.channelBlock.subarray(CHANNEL_SAMPLES * f, CHANNEL_SAMPLES * (f + take));
        this.ring.set(from, CHANNEL_SAMPLES * at);
        f += take;
      }
      frames = new Float32Array(2 * n);
      for (let i = 0; i < 2 * n; ++i) frames[i] = this.block[i] / 32768;
      this.sent += n;
    }
    if (n < BLOCK_FRAMES || this.output.ended) this.ending = true;
    return frames;
  }

  takeEvents() {
    const { events } = this.song.takeEvents();
    for (const ev of events) this.pending.push(ev);
  }

  status(m) {
    this.underrun = m.underrun;
    this.workletPlaying = m.playing;  // false once the worklet has taken a pause: the time heard stands
    if (m.generation !== this.generation) return;
    this.songConsumed += Math.max(0, m.consumed - this.consumed);
    this.consumed = m.consumed;
    this.applyEvents();
    if (m.drained && this.state === 'playing') this.songEnded();
    else this.topUp();
  }

  // Events whose frame has been heard go to the display.
  applyEvents() {
    const heard = this.heardFrame;
    let i = 0;
    for (; i < this.pending.length && this.pending[i].frame <= heard; ++i) {
      const ev = this.pending[i];
      const h = this.heard[ev.voice];
      if (ev.type === EventType.NOTE) {
        this.display.note(ev.voice, ev.note, ev.volume);
        if (h) {
          h.pitch = ev.pitch;
          h.volume = ev.volume;
        }
      } else if (ev.type === EventType.VOLUME) {
        this.display.level(ev.voice, ev.volume);
        if (h) h.volume = ev.volume;
      }
    }
    if (i > 0) this.pending.splice(0, i);
  }

  async songEnded() {
    this.consumed = this.sent;
    this.applyEvents();
    if (this.index + 1 < this.list.length) {
      await this.load(this.index + 1, true);
    } else {
      this.pause();
      this.state = 'ended';
    }
  }

  // --- controls -----------------------------------------------------------------

  async play() {
    if (!this.output) {
      if (this.list.length === 0) return;
      await this.load(Math.max(0, this.index), false);
      if (!this.output) return;
    }
    if (this.state === 'ended') this.seekTo(0);
    try {
      await this.ensureAudio();
    } catch (e) {
      this.errors.push(`The sound could not start: ${e.message}`);
      this.showErrors();
      return;
    }
    // Without a user's gesture (a dropped file, say) the browser may keep the
    // sound suspended until the next click or key, which resumes it.
    if (this.context.state !== 'running') this.context.resume();
    this.playing = true;
    this.state = 'playing';
    this.post({ type: 'play' });
  }

  pause() {
    this.playing = false;
    if (this.state === 'playing') this.state = 'paused';
    this.post({ type: 'pause' });
  }

  async toggle() {
    if (this.state === 'playing') this.pause();
    else await this.play();
  }

  // Back to the start, not playing.
  stop() {
    if (!this.output) return;
    this.pause();
    this.state = 'stopped';
    this.seekTo(0);
  }

  async step(delta) {
    const i = this.index + delta;
    if (i < 0 || i >= this.list.length) return;
    await this.load(i, this.state === 'playing');
  }

  // To output frame `frame` (0 to the end); past the end the song has ended
  // and the next one plays. Paused stays paused.
  seekTo(frame) {
    if (!this.output) return;
    if (frame >= this.stopFrame && this.state === 'playing') {
      this.output.seek(this.stopFrame);
      this.startStream();
      this.songEnded();
      return;
    }
    this.output.seek(Math.max(0, Math.min(Math.floor(frame), this.endFrame)));
    const states = [];
    for (let v = 0; v < this.song.voiceCount; ++v) states.push(this.song.voice(v));
    this.display.resync(states);
    this.heard = states.map((st) => ({ pitch: st.note !== 0 || st.volume !== 0 ? st.pitch : -1, volume: st.volume }));
    this.song.takeEvents();
    this.startStream();
  }

  seekBy(seconds) { this.seekTo(this.heardFrame + seconds * this.rate); }

  // --- voices -------------------------------------------------------------------

  get mutedVoices() { return this.song ? this.song.mutedVoices : 0; }

  // Mutes the voices of mask (bit v for voice v) from the time heard on: the
  // stream starts again there, as after a seek.
  setMuted(mask) {
    if (!this.song) return;
    this.song.mutedVoices = mask;
    this.display.setMuted(this.song.mutedVoices);
    const heard = this.heardFrame;
    if (heard < this.stopFrame) this.seekTo(heard);
  }

  toggleVoice(v) {
    if (!this.song || v < 0 || v >= this.song.voiceCount) return;
    this.lastToggled = v;
    this.setMuted(this.mutedVoices ^ (1 << v));
  }

  // Voice v alone heard; when it already is, every voice again.
  soloVoice(v) {
    if (!this.song || v < 0 || v >= this.song.voiceCount) return;
    this.lastToggled = v;
    const solo = soloMask(v, this.song.voiceCount);
    this.setMuted(this.mutedVoices === solo ? 0 : solo);
  }

  soloLast() { this.soloVoice(this.lastToggled); }

  unmuteAll() { this.setMuted(0); }

  toggleView() {
    this.view = this.view === 'strips' ? 'scope' : 'strips';
    this.display.setView(this.view);
    $('view').textContent = this.view === 'strips' ? 'Scopes' : 'Strips';
  }

  // A click on the canvas at client point (x, y): toggles the voice there, or
  // solos it with solo.
  clickVoice(clientX, clientY, solo) {
    const c = this.display.canvas;
    const r = c.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return;
    const v = this.display.voiceAt((clientX - r.left) * c.width / r.width, (clientY - r.top) * c.height / r.height);
    if (v < 0) return;
    if (solo) this.soloVoice(v);
    else this.toggleVoice(v);
  }

  // Each voice's label as heard, its chip and channel as the song has them now.
  voiceLabels() {
    const mask = this.mutedVoices;
    const count = this.song.voiceCount;
    const labels = [];
    this.channelOf = [];
    for (let v = 0; v < count; ++v) {
      const st = this.song.voice(v);
      this.channelOf.push(st.channel < 3 ? 3 * st.chip + st.channel : -1);
      const h = this.heard[v] || { pitch: -1, volume: 0 };
      const flag = (mask >> v) & 1 ? 'M' : count > 1 && mask === soloMask(v, count) ? 'S' : '';
      labels.push(voiceLabel(v, st.chip, st.channel, h.pitch, h.volume, flag));
    }
    return labels;
  }

  // Channel ch's samples for a scope: SCOPE_FRAMES of the stream before the
  // time heard, from the first rising edge through the middle of their span
  // in the SCOPE_FRAMES before those (so that a steady wave stands still), or
  // the last SCOPE_FRAMES when there is none.
  scopeSamples(ch) {
    const end = Math.min(this.consumed, this.sent);
    const first = Math.max(0, end - 2 * SCOPE_FRAMES, this.sent - RING_FRAMES);
    if (ch < 0 || end - first < 2) return null;
    const at = (f) => this.ring[CHANNEL_SAMPLES * (f % RING_FRAMES) + ch];
    let lo = 32767, hi = 0;
    for (let f = first; f < end; ++f) {
      const x = at(f);
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
    let start = Math.max(first, end - SCOPE_FRAMES);
    if (hi > lo) {
      const mid = (lo + hi) >> 1;
      for (let f = first + 1; f < end - SCOPE_FRAMES; ++f) {
        if (at(f - 1) < mid && at(f) >= mid) {
          start = f;
          break;
        }
      }
    }
    const n = Math.min(SCOPE_FRAMES, end - start);
    const out = new Int16Array(n);
    for (let i = 0; i < n; ++i) out[i] = at(start + i);
    return out;
  }

  saveWav() {
    const entry = this.list[this.index];
    if (!entry) return;
    const t0 = performance.now();
    const parts = renderWav(this.vmus, entry.bytes, this.lengthFields(), this.mutedVoices);
    const bytes = parts.reduce((sum, p) => sum + p.length, 0);
    const name = entry.name.replace(/\.vmus$/i, '') + '.wav';
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(parts, { type: 'audio/wav' }));
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    $('wavstate').textContent = `${name}: ${bytes} bytes in ${Math.round(performance.now() - t0)} ms`;
  }

  // --- what the page shows ----------------------------------------------------

  show() {
    // The canvas's status line and the transport show the same time and
    // length: for a song that does not end, the length it is played for.
    const stop = this.stopFrame;
    const heard = Math.min(this.heardFrame, stop);
    const time = this.song ? timeText(heard, stop, this.rate) : '--:-- / --:--';
    if (this.song) {
      const count = this.list.length > 1 ? `  (${this.index + 1}/${this.list.length})` : '';
      this.statusText = `${time}${count}${this.state === 'paused' ? '  [paused]' : ''}`;
      this.display.status(this.statusText);
      this.display.setMuted(this.mutedVoices);
      this.display.setLabels(this.voiceLabels());
      if (this.view === 'scope') {
        this.display.setScopes(this.channelOf.map((ch) => ({ samples: this.scopeSamples(ch) })));
      }
    }
    this.display.draw();
    $('time').textContent = time;
    const seek = $('seek');
    if (!this.seeking) seek.value = String(heard);
    $('play').textContent = this.state === 'playing' ? 'Pause' : 'Play';
    $('suspended').hidden = !(this.context && this.context.state === 'suspended' && this.state === 'playing');
    $('consumed').textContent = String(this.songConsumed);
    $('underrun').textContent = String(this.underrun);
  }
}

// --- wiring ---------------------------------------------------------------------

async function demoSongs() {
  try {
    const r = await fetch('songs/index.json');
    return r.ok ? await r.json() : [];
  } catch {
    return [];
  }
}

async function main() {
  let vmus;
  try {
    vmus = await loadVmus();
  } catch (e) {
    const box = $('error');
    box.textContent = `The player could not start: ${e.message}`;
    box.hidden = false;
    return;
  }
  const player = new Player(vmus);
  window.vmusPage = player;
  const muteList = new URLSearchParams(location.search).get('mute');
  if (muteList !== null) {
    try {
      player.startMask = vmus.parseVoiceList(muteList);
    } catch (e) {
      if (!(e instanceof VmusError)) throw e;
      player.settingErrors.push(`mute "${muteList}": ${e.message}`);
      player.errors = player.settingErrors.slice();
      player.showErrors();
    }
  }

  const demos = await demoSongs();
  const select = $('demo');
  for (const name of demos) {
    const o = document.createElement('option');
    o.value = name;
    o.textContent = name.replace(/\.vmus$/i, '');
    select.appendChild(o);
  }
  select.addEventListener('change', async () => {
    if (!select.value) return;
    const entries = [];
    try {
      for (const name of demos) {
        const r = await fetch(`songs/${encodeURIComponent(name)}`);
        if (!r.ok) throw new Error(`${name}: ${r.status} ${r.statusText}`);
        entries.push({ name, bytes: new Uint8Array(await r.arrayBuffer()), demo: true });
      }
    } catch (e) {
      player.errors = [`The demo songs could not be loaded: ${e.message}`];
      player.showErrors();
      return;
    }
    await player.setList(entries, demos.indexOf(select.value));
  });

  $('file').addEventListener('change', async (e) => {
    if (e.target.files.length) await player.openFiles(Array.from(e.target.files));
    e.target.value = '';
  });
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    if (e.dataTransfer.files.length) await player.openFiles(Array.from(e.dataTransfer.files));
  });

  $('play').addEventListener('click', () => player.toggle());
  $('stop').addEventListener('click', () => player.stop());
  $('next').addEventListener('click', () => player.step(1));
  $('prev').addEventListener('click', () => player.step(-1));
  $('wav').addEventListener('click', () => player.saveWav());
  $('view').addEventListener('click', () => player.toggleView());
  // A click mutes or unmutes the voice under it; with Shift, Ctrl or Cmd it solos it.
  $('screen').addEventListener('click',
    (e) => player.clickVoice(e.clientX, e.clientY, e.shiftKey || e.ctrlKey || e.metaKey));
  const seek = $('seek');
  seek.addEventListener('input', () => { player.seeking = true; });
  seek.addEventListener('change', () => { player.seeking = false; player.seekTo(Number(seek.value)); });

  const endless = () => {
    // A length of 0 is refused, as vmusplay refuses an --end at the start.
    const endMs = parseTime($('end').value);
    const fadeMs = parseSeconds($('fade').value);
    const endOk = endMs > 0, fadeOk = fadeMs >= 0;
    $('end').setCustomValidity(endOk ? '' : 'M:SS');
    $('fade').setCustomValidity(fadeOk ? '' : 'seconds');
    if (endOk && fadeOk) player.setEndless(endMs, fadeMs);
  };
  $('end').addEventListener('change', endless);
  $('fade').addEventListener('change', endless);

  const resume = () => { if (player.context && player.context.state === 'suspended') player.context.resume(); };
  document.addEventListener('pointerdown', resume);
  document.addEventListener('keydown', resume);
  document.addEventListener('keydown', (e) => {
    // Text fields keep their keys; the file chooser keeps Space and Enter,
    // which open it, and leaves the other keys to the player.
    const t = e.target;
    if (t instanceof HTMLInputElement && (t.type === 'file' ? e.key === ' ' || e.key === 'Enter' : t.type !== 'range')) {
      return;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const keys = {
      ' ': () => player.toggle(),
      n: () => player.step(1),
      q: () => player.stop(),
      Escape: () => player.stop(),
      ArrowLeft: () => player.seekBy(-SEEK_SMALL_S),
      ArrowRight: () => player.seekBy(SEEK_SMALL_S),
      PageUp: () => player.seekBy(-SEEK_LARGE_S),
      PageDown: () => player.seekBy(SEEK_LARGE_S),
      Home: () => player.seekTo(0),
      s: () => player.soloLast(),
      u: () => player.unmuteAll(),
      o: () => player.toggleView(),
    };
    const voice = VOICE_KEYS.indexOf(e.key);
    const act = voice >= 0 ? () => player.toggleVoice(voice) : keys[e.key];
    if (!act) return;
    e.preventDefault();
    // A focused button would also take Space (or Enter) as its own click.
    if (document.activeElement instanceof HTMLButtonElement) document.activeElement.blur();
    act();
  });
  document.body.dataset.ready = '1';
}

main();
