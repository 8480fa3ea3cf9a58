// SPDX-License-Identifier: MIT
// The web player in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. scripts/ci.d/60-web.sh prepares the songs and runs
//
//   node web/test/browser_test.mjs --site DIR --vmusplay PATH --songs DIR \
//        --fixture FILE --bench FILE [--native-speed TEXT] [--artifacts DIR]
//
// --songs holds every song to compare (playable or refused); --fixture is the
// display test's song, --bench the busy twelve-voice song. Checks:
//   - each song's WebAssembly render equals `vmusplay -q --loops 0 SONG -` byte for
//     byte (hashes of 1 MiB chunks compared), and each refused song gets the
//     reason vmusplay prints;
//   - seeks land sample-exact (a table of frames, forward and backward), and
//     the page's seek keys move the time heard by exactly their seconds;
//   - "Save as WAV" downloads the bytes of `vmusplay -q SONG OUT.wav`, also for
//     a looping song (twice round, a 10 s fade, the smpl chunk), and for a
//     song that does not end those of `vmusplay --end END --fade FADE` at
//     the length and fade set on the page; what vmusplay refuses there the
//     page refuses;
//   - a refused file shows its reason on the page;
//   - the page's words: the empty page, a song under a second in tenths,
//     the canvas and the transport agreeing for a song that does not end, a
//     looping song's length, loop words and seek-bar band, a length past the
//     run limit said; Tab reaches the file chooser; the demo
//     menu follows the song that plays; the frames played count per song;
//     a disabled Save as WAV looks it;
//   - the page plays with no user gesture: frames are consumed, the time
//     moves, and no frame is filled with silence while the main thread is
//     kept busy 100 ms at a time;
//   - after the fixture has played, canvas pixels at chosen cells have the
//     console display's colours;
//   - voices: a click on a strip mutes the voice (the module's mask reads it
//     back, and the frames sent to the worklet from the time heard are those
//     of a render with that mask, not the unmuted ones), a Shift- or
//     Ctrl-click solos it, the voice keys toggle, s solos, u unmutes; muted
//     strips are dimmed and labelled M, a soloed voice S; the scope view
//     (o) draws a wave for a voice that sounds and none for a muted one; Save
//     as WAV takes the mask;
//   - the render speed of the benchmark song (reported, not asserted).
// Screenshots go to --artifacts (default: a temporary directory).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { startServer } from '../serve.mjs';

const RATE = 44100;
const CHUNK_BYTES = 1 << 20;
const here = path.dirname(fileURLToPath(import.meta.url));

// --- command line -----------------------------------------------------------
const opts = { artifacts: null, nativeSpeed: '', browser: process.env.CHROMIUM || '/usr/bin/chromium' };
for (let i = 2; i < process.argv.length; ++i) {
  const key = process.argv[i].replace(/^--/, '').replace(/-(.)/g, (_, c) => c.toUpperCase());
  opts[key] = process.argv[++i];
}
for (const need of ['site', 'vmusplay', 'songs', 'fixture', 'bench']) {
  if (!opts[need]) {
    console.error(`browser_test: --${need} is required`);
    process.exit(2);
  }
}
opts.artifacts ||= fs.mkdtempSync(path.join(os.tmpdir(), 'vmus-web-'));
fs.mkdirSync(opts.artifacts, { recursive: true });

let failures = 0;
function check(name, ok, detail = '') {
  if (ok) console.log(`ok: ${name}`);
  else {
    failures += 1;
    console.log(`FAIL: ${name}${detail ? `: ${detail}` : ''}`);
  }
  return ok;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (b) => crypto.createHash('sha256').update(b).digest();

// SHA-256 over the SHA-256 of each 1 MiB chunk: the same in the page, where a
// render of an hour's song cannot be held in one buffer.
class ChunkHasher {
  constructor() {
    this.buf = Buffer.alloc(CHUNK_BYTES);
    this.fill = 0;
    this.digests = [];
    this.bytes = 0;
  }
  update(data) {
    this.bytes += data.length;
    let at = 0;
    while (at < data.length) {
      const n = data.copy(this.buf, this.fill, at);
      this.fill += n;
      at += n;
      if (this.fill === CHUNK_BYTES) {
        this.digests.push(sha256(this.buf));
        this.fill = 0;
      }
    }
  }
  finish() {
    if (this.fill > 0) this.digests.push(sha256(this.buf.subarray(0, this.fill)));
    return { bytes: this.bytes, hash: sha256(Buffer.concat(this.digests)).toString('hex') };
  }
}

// `vmusplay ARGS...`: exit status, standard error, and standard output hashed.
function vmusplay(args) {
  return new Promise((resolve, reject) => {
    const p = spawn(opts.vmusplay, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const h = new ChunkHasher();
    let err = '';
    p.stdout.on('data', (d) => h.update(d));
    p.stderr.on('data', (d) => { err += d; });
    p.on('error', reject);
    p.on('close', (code) => resolve({ code, err, ...h.finish() }));
  });
}

// The library's reason in vmusplay's "vmusplay: FILE: REASON" line: the page
// gives the library's words, where vmusplay wraps a refused voice table as
// "not a VMUS song (KIND: REASON)" (KIND only where it knows the file's kind).
function nativeReason(err, file) {
  const line = err.split('\n').find((l) => l.startsWith(`vmusplay: ${file}: `));
  if (!line) return null;
  const reason = line.slice(`vmusplay: ${file}: `.length);
  const wrapped = /^not a VMUS song \((?:[^()]*?: )?([^:()]*)\)$/.exec(reason);
  return wrapped ? wrapped[1] : reason;
}

// --- the browser ------------------------------------------------------------
const songsDir = path.resolve(opts.songs);
const songFiles = fs.readdirSync(songsDir).filter((f) => f.endsWith('.vmus')).sort();
const extra = fs.mkdtempSync(path.join(os.tmpdir(), 'vmus-web-extra-'));
fs.copyFileSync(opts.fixture, path.join(extra, 'fixture.vmus'));
fs.copyFileSync(opts.bench, path.join(extra, 'bench.vmus'));
const server = await startServer(opts.site, { '/test-songs': songsDir, '/test-extra': extra });
const downloads = path.join(opts.artifacts, 'downloads');
fs.rmSync(downloads, { recursive: true, force: true });
fs.mkdirSync(downloads, { recursive: true });

const args = ['--autoplay-policy=no-user-gesture-required', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--mute-audio'];
if (process.getuid?.() === 0) args.push('--no-sandbox');  // chromium refuses to run as root otherwise
const browser = await puppeteer.launch({
  executablePath: opts.browser, headless: true, args, protocolTimeout: 600000,
  defaultViewport: { width: 840, height: 780 },
});

// The page at 44100 Hz, the rate vmusplay's renders are compared at, unless
// the query names a rate (rate=context: the AudioContext's own).
async function newPage(query = '') {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') console.log(`page console: ${m.text()}`); });
  await page.goto(server.url + (/[?&]rate=/.test(query) ? query : `${query}${query ? '&' : '?'}rate=44100`));
  await page.waitForSelector('body[data-ready="1"]', { timeout: 20000 });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  return page;
}

// Resolves after the page has drawn twice: what it shows is then up to date.
const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const waitState = (page, state, timeout = 20000) =>
  page.waitForFunction((s) => window.vmusPage && window.vmusPage.state === s, { timeout, polling: 20 }, state);

// Uploads local files through the page's file input.
async function upload(page, files) {
  const input = await page.$('#file');
  await input.uploadFile(...files);
}

// Waits for downloads/NAME to be complete and returns its bytes.
async function download(name, timeout = 60000) {
  const file = path.join(downloads, name);
  const t0 = Date.now();
  for (;;) {
    const partial = fs.readdirSync(downloads).some((f) => f.endsWith('.crdownload'));
    if (fs.existsSync(file) && !partial) return fs.readFileSync(file);
    if (Date.now() - t0 > timeout) return null;
    await sleep(50);
  }
}

try {
  const page = await newPage();
  await page.evaluate(async () => {
    const { loadVmus } = await import('./vmus.js');
    window.testVmus = await loadVmus();
  });

  // --- renders against vmusplay ----------------------------------------------
  const native = {};
  // Songs that do not end (and sound all along), for the WAV checks.
  const ENDLESS = 'endless_fixture.vmus', ENDLESS_SHORT = 'endless_short_fixture.vmus';
  const LOOPING = 'loop_fixture.vmus';  // an intro and a loop: the page's defaults come from the loop
  // --loops 0: the page renders a song that does not end to the run limit.
  for (const f of songFiles) native[f] = await vmusplay(['-q', '--loops', '0', path.join(songsDir, f), '-']);
  for (const f of songFiles) {
    const n = native[f];
    const w = await page.evaluate(async (url, chunkBytes) => {
      const vmus = window.testVmus;
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      let song;
      try {
        song = vmus.open(bytes);
      } catch (e) {
        return { error: e.message, code: e.code };
      }
      // Pieces of changing size: the frames must not depend on the split.
      const sizes = [4096, 1000, 7, 65536, 333, 576];
      const block = new Int16Array(2 * 65536);
      const chunk = new Int16Array(chunkBytes / 2);
      let fill = 0, frames = 0, k = 0;
      const digests = [];
      const flush = async () => {
        digests.push(new Uint8Array(await crypto.subtle.digest('SHA-256', chunk.subarray(0, fill))));
        fill = 0;
      };
      for (;;) {
        const want = sizes[k++ % sizes.length];
        const n = song.render(block, want);
        frames += n;
        let at = 0;
        while (at < 2 * n) {
          const take = Math.min(2 * n - at, chunk.length - fill);
          chunk.set(block.subarray(at, at + take), fill);
          fill += take;
          at += take;
          if (fill === chunk.length) await flush();
        }
        if (n < want) break;
      }
      if (fill > 0) await flush();
      const all = new Uint8Array(32 * digests.length);
      digests.forEach((d, i) => all.set(d, 32 * i));
      const hash = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', all)),
        (b) => b.toString(16).padStart(2, '0')).join('');
      const result = { frames, hash, lengthFrames: song.lengthFrames, ended: song.ended };
      song.close();
      return result;
    }, `test-songs/${encodeURIComponent(f)}`, CHUNK_BYTES);
    if (n.code !== 0) {
      const reason = nativeReason(n.err, path.join(songsDir, f));
      check(`${f}: refused with vmusplay's reason (${reason})`, w.error !== undefined && w.error === reason,
        JSON.stringify(w));
      continue;
    }
    check(`${f}: render equals vmusplay (${n.bytes} bytes)`, w.frames * 4 === n.bytes && w.hash === n.hash,
      `wasm ${w.frames} frames ${w.hash}, native ${n.bytes / 4} frames ${n.hash}`);
    check(`${f}: length ${w.lengthFrames < 0 ? 'unbounded' : w.lengthFrames}`,
      w.lengthFrames === -1 ? w.ended === 2 : w.lengthFrames === w.frames && w.ended === 1);
  }

  // --- seeks ------------------------------------------------------------------
  const seekSong = songFiles.includes('march.vmus') ? 'march.vmus' : songFiles.find((f) => native[f].code === 0);
  const seekFailures = await page.evaluate(async (url) => {
    const vmus = window.testVmus;
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const ref = vmus.open(bytes);
    const length = ref.lengthFrames;
    const all = new Int16Array(2 * length);
    ref.render(all);
    ref.close();
    const failed = [];
    const SPAN = 3000;
    const same = (out, n, from) => {
      const want = Math.max(0, Math.min(SPAN, length - from));
      if (n !== want) return `${n} frames, want ${want}`;
      for (let i = 0; i < 2 * n; ++i) if (out[i] !== all[2 * from + i]) return `sample ${i} differs`;
      return null;
    };
    // Each case: the seeks in turn on one handle (with SPAN frames rendered
    // after each); frames before 0 go to 0, past the end to the end.
    const cases = [
      [0], [1], [575], [576], [7 * 44100 + 123], [length - 1], [length], [length + 1000], [-5],
      [30 * 44100, Math.floor(3.5 * 44100)],  // backward
      [2 * 44100, 20 * 44100 + 17],            // forward from a rendered place
      [length, 10],                            // back from the end
    ];
    const out = new Int16Array(2 * SPAN);
    for (const seeks of cases) {
      const s = vmus.open(bytes);
      for (const f of seeks) {
        s.seekFrames(f);
        const at = Math.max(0, Math.min(f, length));
        if (s.positionFrames !== at) failed.push(`${seeks}: position ${s.positionFrames} after seek to ${f}`);
        const n = s.render(out, SPAN);
        const bad = same(out, n, at);
        if (bad) failed.push(`${seeks}: after seek to ${f}: ${bad}`);
        if (at >= length && s.ended !== 1) failed.push(`${seeks}: not ended at the end`);
      }
      s.close();
    }
    // The Float32Array render: the same frames, each sample / 32768.
    const fs = vmus.open(bytes);
    const floats = new Float32Array(2 * length);
    const got = fs.render(floats);
    fs.close();
    let floatBad = got === length ? -1 : 0;
    for (let i = 0; floatBad < 0 && i < 2 * length; ++i) if (floats[i] !== all[i] / 32768) floatBad = i;
    return { failed, count: cases.length, floatBad };
  }, `test-songs/${encodeURIComponent(seekSong)}`);
  check(`${seekSong}: the Float32Array render is the 16-bit render / 32768`, seekFailures.floatBad === -1,
    `first difference at sample ${seekFailures.floatBad}`);
  check(`${seekSong}: ${seekFailures.count} seek cases land sample-exact`, seekFailures.failed.length === 0,
    seekFailures.failed.join('; '));

  // --- the page's seek keys (paused, so the time heard stands still) --------
  {
    const p = await newPage();
    await p.select('#demo', seekSong);
    await waitState(p, 'playing');
    await p.keyboard.press('Space');
    await waitState(p, 'paused');
    await p.waitForFunction(() => window.vmusPage.workletPlaying === false, { timeout: 5000, polling: 20 });
    const heard = () => p.evaluate(() => window.vmusPage.heardFrame);
    // Waits (up to 5 s) for the time heard to be frame; the time heard then.
    const heardBecomes = async (frame) => {
      await p.waitForFunction((f) => window.vmusPage.heardFrame === f, { timeout: 5000, polling: 20 }, frame)
        .catch(() => {});
      return heard();
    };
    const keyCases = [
      ['ArrowRight', 5 * RATE], ['PageDown', 30 * RATE], ['ArrowLeft', -5 * RATE], ['PageUp', -30 * RATE],
    ];
    const start = await heard();
    let expect = start;
    const bad = [];
    for (const [key, delta] of keyCases) {
      await p.keyboard.press(key);
      expect += delta;
      const got = await heardBecomes(expect);
      if (got !== expect) bad.push(`${key}: ${got}, want ${expect}`);
    }
    await p.keyboard.press('Home');
    const home = await heardBecomes(0);
    if (home !== 0) bad.push(`Home: ${home}`);
    // Left at the start stays at 0: the Right after it lands at 5 s, not before.
    await p.keyboard.press('ArrowLeft');
    await p.keyboard.press('ArrowRight');
    const leftRight = await heardBecomes(5 * RATE);
    if (leftRight !== 5 * RATE) bad.push(`Left at the start, then Right: ${leftRight}`);
    const state = await p.evaluate(() => window.vmusPage.state);
    check('seek keys move the time heard exactly, and the song stays paused', bad.length === 0 && state === 'paused',
      `${bad.join('; ')} (state ${state})`);
    // Space plays again, n goes to the next song of the list (the demo songs),
    // q and Escape stop at the start.
    const facts = () => p.evaluate(() => ({
      state: window.vmusPage.state, name: document.getElementById('songname').textContent,
      heard: window.vmusPage.heardFrame,
    }));
    await p.keyboard.press('Space');
    await waitState(p, 'playing');
    const names = await p.evaluate(() => window.vmusPage.list.map((e) => e.name));
    const at = names.indexOf(seekSong);
    if (at + 1 < names.length) {
      await p.keyboard.press('n');
      await p.waitForFunction((n) => document.getElementById('songname').textContent === n, { timeout: 5000 },
        names[at + 1]).catch(() => {});
      const f = await facts();
      check(`n plays the next song (${names[at + 1]})`, f.name === names[at + 1] && f.state === 'playing',
        JSON.stringify(f));
    }
    for (const key of ['q', 'Escape']) {
      if (await p.evaluate(() => window.vmusPage.state) !== 'playing') {
        await p.keyboard.press('Space');
        await waitState(p, 'playing');
      }
      await p.waitForFunction(() => window.vmusPage.heardFrame > 0, { timeout: 5000, polling: 20 });
      await p.keyboard.press(key);
      await p.waitForFunction(() => window.vmusPage.state === 'stopped' && window.vmusPage.heardFrame === 0,
        { timeout: 5000, polling: 20 }).catch(() => {});
      const f = await facts();
      check(`${key} stops at the start`, f.state === 'stopped' && f.heard === 0, JSON.stringify(f));
    }
    await p.close();
  }

  // --- Save as WAV ----------------------------------------------------------
  {
    const p = await newPage();
    const demos = await p.evaluate(async () => (await fetch('songs/index.json')).json());
    for (const name of demos) {
      await p.select('#demo', name);
      await p.waitForFunction((n) => document.getElementById('songname').textContent === n, {}, name);
      await p.click('#wav');
      const wav = await download(name.replace(/\.vmus$/, '.wav'));
      const out = path.join(opts.artifacts, `native-${name}.wav`);
      await vmusplay(['-q', path.join(opts.site, 'songs', name), out]);
      const want = fs.readFileSync(out);
      check(`${name}: Save as WAV equals vmusplay SONG OUT.wav (${want.length} bytes)`,
        wav !== null && wav.equals(want), wav ? `${wav.length} bytes` : 'no download');
    }
    // A song that does not end: Save as WAV at the length and fade set on
    // the page equals `vmusplay --end END --fade FADE SONG OUT.wav`.
    // A looping song with the page's defaults: `vmusplay -q SONG OUT.wav`
    // (twice round, a 10 s fade, the smpl chunk of its first loop).
    const endless = songFiles.find((f) => f === ENDLESS);
    const short = songFiles.find((f) => f === ENDLESS_SHORT);
    const looping = songFiles.find((f) => f === LOOPING);
    if (endless && short && looping) {
      // [song, end, fade] as typed (null: the page's defaults, from the loop), and why.
      const cases = [
        [looping, null, null, 'a looping song\'s defaults: twice round and a 10 s fade'],
        [endless, null, null, 'a note held on STOP: a loop of one tick, twice round and a 10 s fade'],
        [endless, '0:20', '5', 'a fade within the song'],
        [endless, '0:07.5', '0', 'no fade'],
        [endless, '0:03', '5', 'a fade longer than the output, begun before its first frame'],
        // 9.999 s is 440955.9 frames, truncated; 4.02 * 1000 is 4019.99... in doubles.
        [endless, '0:09.999', '4.02', 'ms to frames truncated, a fade that is not whole ms in doubles'],
        [short, '0:20', '10', 'the run limit (12.9 s) inside the fade: the output stops there unsilenced'],
        [short, '9999999:59.999', '999999999.999', 'the largest length and fade vmusplay takes'],
        [looping, '0:20', '5', 'a looping song at a length set on the page: its plain render faded there'],
      ];
      const field = (id, v) => p.$eval(`#${id}`, (e, value) => {
        e.value = value;
        e.dispatchEvent(new Event('change'));
        return e.validity.valid;
      }, v);
      let shown = null;
      for (const [song, end, fade, why] of cases) {
        if (song !== shown) {
          await upload(p, [path.join(songsDir, song)]);
          await p.waitForFunction((n) => document.getElementById('songname').textContent === n, {}, song);
          shown = song;
        }
        const wavName = song.replace(/\.vmus$/, '.wav');
        const endText = end ?? await p.$eval('#end', (e) => e.value);
        const fadeText = fade ?? await p.$eval('#fade', (e) => e.value);
        if (end !== null) {
          await field('end', end);
          await field('fade', fade);
        }
        fs.rmSync(path.join(downloads, wavName), { force: true });
        await p.click('#wav');
        const wav = await download(wavName);
        const out = path.join(opts.artifacts, `native-${song}-${endText}-${fadeText}.wav`.replace(/:/g, '_'));
        const range = end === null ? [] : ['--end', endText, '--fade', fadeText];
        const run = await vmusplay(['-q', ...range, path.join(songsDir, song), out]);
        // The defaults of a looping song: the field shows the length it plays for.
        if (end === null) {
          const frames = (run.code === 0 ? fs.statSync(out).size - 44 - 68 : 0) / 4;
          const fieldWant = `${Math.floor(frames / RATE / 60)}:${String(Math.floor(frames / RATE) % 60).padStart(2, '0')}.` +
            String(Math.floor(frames * 1000 / RATE) % 1000).padStart(3, '0');
          check(`${song}: the length field shows the looping length ${fieldWant}, the fade 10 s`,
            endText === fieldWant && fadeText === '10', `${endText} ${fadeText}`);
        }
        const want = run.code === 0 ? fs.readFileSync(out) : Buffer.alloc(0);
        fs.rmSync(out, { force: true });
        // Sound in the output's last second: a fade that silenced all of it would prove little.
        const loud = want.subarray(Math.max(44, want.length - 4 * RATE)).some((b) => b !== 0);
        check(`${song}: Save as WAV ${end === null ? 'with the defaults' : `at --end ${endText} --fade ${fadeText}`} ` +
          `equals vmusplay's (${why})`,
          run.code === 0 && loud && wav !== null && wav.equals(want),
          `vmusplay ${run.code} ${run.err.trim()}, ${want.length} bytes${loud ? '' : ' (silent)'}; page ` +
          `${wav ? `${wav.length} bytes` : 'no download'}`);
      }
      // What vmusplay refuses the page refuses too, and keeps the length it had.
      await field('end', '8:50');
      await field('fade', '10');
      const before = await p.evaluate(() => window.vmusPage.endFrame);
      for (const [id, v] of [['end', '0:00'], ['end', '1:60'], ['end', '1:005'], ['end', '12345678:00'],
        ['end', '1:00:00'], ['fade', '-1'], ['fade', '1.2345'], ['fade', '1e3'], ['fade', '']]) {
        const valid = await field(id, v);
        check(`${id} '${v}' is refused on the page`, !valid && await p.evaluate(() => window.vmusPage.endFrame) === before);
        await field(id, id === 'end' ? '8:50' : '10');
      }
    }
    await p.close();
  }

  // --- refused files on the page ----------------------------------------------
  {
    const p = await newPage();
    const refused = songFiles.filter((f) => native[f].code !== 0);
    for (const f of refused) {
      await upload(p, [path.join(songsDir, f)]);
      const reason = nativeReason(native[f].err, path.join(songsDir, f));
      const shown = await p.waitForFunction((want) => {
        const e = document.getElementById('error');
        return !e.hidden && e.textContent.includes(want) && e.textContent;
      }, { timeout: 5000 }, `${f}: ${reason}`).then((h) => h.jsonValue(), () => null);
      check(`${f}: the page shows "${f}: ${reason}"`, shown !== null);
    }
    // A refused file beside a good one: the reason shows and the good one plays.
    const good = songFiles.find((f) => native[f].code === 0 && native[f].bytes > 0);
    if (refused.length && good) {
      await upload(p, [path.join(songsDir, refused[0]), path.join(songsDir, good)]);
      await waitState(p, 'playing');
      const seen = await p.evaluate(() => ({
        error: document.getElementById('error').textContent, name: document.getElementById('songname').textContent,
        canvas: document.getElementById('screen').width,
      }));
      check('a refused file beside a playable one: reason shown, the other plays',
        seen.error.includes(refused[0]) && seen.name === good && seen.canvas > 0, JSON.stringify(seen));
    }
    await p.close();
  }

  // --- what the page says, and reaching it from the keyboard -----------------
  {
    const p = await newPage();
    const look = () => p.$eval('#wav', (e) => {
      const s = getComputedStyle(e);
      return { disabled: e.disabled, look: `${s.color} ${s.backgroundColor} ${s.borderColor}` };
    });
    const empty = await p.evaluate(() => ({
      facts: document.getElementById('facts').textContent.trim(), time: document.getElementById('time').textContent,
    }));
    check(`the empty page reads "${empty.facts}" and "${empty.time}"`,
      empty.facts === 'no song' && empty.time === '--:-- / --:--');
    const off = await look();
    // The first Tab stop of the page is the file chooser, and Space opens it.
    await p.keyboard.press('Tab');
    const focused = await p.evaluate(() => document.activeElement && document.activeElement.id);
    const chooser = await Promise.all([p.waitForFileChooser({ timeout: 5000 }), p.keyboard.press('Space')])
      .then(([c]) => c, () => null);
    check(`Tab reaches the file chooser (focus on #${focused}) and Space opens it`,
      focused === 'file' && chooser !== null);
    const SHORT = 'short_fixture.vmus';
    if (chooser) {
      await chooser.accept([path.join(songsDir, SHORT)]);
      await p.waitForFunction((n) => document.getElementById('songname').textContent === n, { timeout: 5000 }, SHORT)
        .catch(() => {});
    } else {
      await upload(p, [path.join(songsDir, SHORT)]);
    }
    const on = await look();
    check(`Save as WAV looks disabled without a song (${off.look}) and enabled with one (${on.look})`,
      off.disabled && !on.disabled && off.look !== on.look);
    // A song under a second: the time in tenths, the canvas's status line the same.
    await waitState(p, 'ended');
    await drawn(p);
    const short = await p.evaluate(() => ({
      time: document.getElementById('time').textContent, status: window.vmusPage.statusText,
      facts: document.getElementById('facts').textContent.trim(),
    }));
    const shortFrames = native[SHORT] ? native[SHORT].bytes / 4 : 0;
    const shortLength = `00:00.${Math.floor(shortFrames * 10 / RATE) % 10}`;
    check(`a song of ${(shortFrames / RATE).toFixed(3)} s ends at "${short.time}" (canvas "${short.status}")`,
      shortFrames > 0 && short.time === `${shortLength} / ${shortLength}` && short.status === short.time &&
      short.facts === `${SHORT} · 1 voice`, JSON.stringify(short));
    const texts = await p.evaluate(async (rate) => {
      const { timeText } = await import('./player.js');
      return [[0, Math.floor(0.85 * rate)], [3 * rate + 4409, 4 * rate - 1], [2 * rate, 10 * rate],
        [65 * rate, Math.floor(49.9 * rate)], [3599 * rate, 3600 * rate]].map(([h, l]) => timeText(h, l));
    }, RATE);
    const want = ['00:00.0 / 00:00.8', '00:03.0 / 00:03.9', '00:02 / 00:10', '01:05 / 00:49', '59:59 / 60:00'];
    check(`times under 10 s in tenths, longer in whole seconds (${texts.join(', ')})`,
      texts.every((t, i) => t === want[i]), `want ${want.join(', ')}`);

    // The demo menu shows the song that plays, and nothing once another file does;
    // the player keys act while the file chooser has the focus (it still has).
    const demos = await p.evaluate(async () => (await fetch('songs/index.json')).json());
    const menu = () => p.evaluate(() => ({
      demo: document.getElementById('demo').value, name: document.getElementById('songname').textContent,
      played: window.vmusPage.songConsumed,
    }));
    if (demos.length >= 2) {
      await p.select('#demo', demos[0]);
      await waitState(p, 'playing');
      // Two seconds of the first song heard, then n: the count starts again.
      await p.waitForFunction(() => window.vmusPage.songConsumed > 2 * 44100, { timeout: 10000, polling: 20 });
      const first = await menu();
      await p.keyboard.press('n');
      await p.waitForFunction((n) => document.getElementById('songname').textContent === n, { timeout: 5000 },
        demos[1]).catch(() => {});
      await drawn(p);
      const second = await menu();
      check(`after n the demo menu shows ${demos[1]} and the frames played count that song's (${first.played} -> ` +
        `${second.played})`, second.name === demos[1] && second.demo === demos[1] && first.demo === demos[0] &&
        second.played < first.played, JSON.stringify({ first, second }));
      await upload(p, [path.join(songsDir, SHORT)]);
      await p.waitForFunction((n) => document.getElementById('songname').textContent === n, { timeout: 5000 }, SHORT);
      const other = await menu();
      check('an opened file leaves the demo menu at "(choose)"', other.demo === '', JSON.stringify(other));
    }

    // A song that does not end: the canvas and the transport show the length
    // it is played for; a length past the run limit is said, and the time
    // stops there.
    const field = (id, v) => p.$eval(`#${id}`, (e, value) => {
      e.value = value;
      e.dispatchEvent(new Event('change'));
    }, v);
    for (const [song, end, limitWant] of [['unlooped_fixture.vmus', null, 'flat'], [LOOPING, null, null],
      ['endless_short_fixture.vmus', '0:20', true], ['endless_short_fixture.vmus', '0:10', false]]) {
      if (end === null || end === '0:20') {
        await upload(p, [path.join(songsDir, song)]);
        await p.waitForFunction((n) => document.getElementById('songname').textContent === n, { timeout: 5000 }, song);
      }
      if (end !== null) await field('end', end);
      await drawn(p);
      const seen = await p.evaluate(() => ({
        time: document.getElementById('time').textContent, status: window.vmusPage.statusText,
        limit: document.getElementById('limit').hidden ? null : document.getElementById('limit').textContent,
        limitFrame: window.vmusPage.limitFrame, seekMax: Number(document.getElementById('seek').max),
        loop: document.getElementById('loop').textContent, why: document.getElementById('endlesswhy').textContent,
        marks: document.getElementById('loopmarks').hidden ? null
          : [document.getElementById('loopmarks').style.getPropertyValue('--loop-start'),
            document.getElementById('loopmarks').style.getPropertyValue('--loop-end')],
      }));
      const length = seen.time.split(' / ')[1];
      const agree = seen.status.startsWith(seen.time);
      if (limitWant === 'flat') {
        // No loop within the run, no silence: the flat 3:00 and no loop words.
        check(`${song}: no loop found: the canvas and the transport agree on the flat 03:00 (${seen.time})`,
          agree && length === '03:00' && seen.limit === null && seen.loop === '' && seen.marks === null &&
          seen.why === 'This song does not end', JSON.stringify(seen));
      } else if (limitWant === null) {
        // Twice round the loop and a 10 s fade: vmusplay's default render's
        // length; the loop (from 44472 frames, 532607 long: vmusplay --info)
        // in the song facts and as a band under the seek bar.
        const run = await vmusplay(['-q', path.join(songsDir, song), '-']);
        const frames = run.bytes / 4;
        const start = 44472, span = 532607;
        const lengthWant = `00:${String(Math.floor(frames / RATE)).padStart(2, '0')}`;
        const pct = (f) => `${(100 * f / frames).toFixed(3)}%`;
        check(`${song}: the canvas's status line and the transport agree on the looping length ${lengthWant} ` +
          `(${seen.time}), the facts say "${seen.loop}", the seek bar marks the loop`,
          agree && length === lengthWant && seen.limit === null && seen.seekMax === frames &&
          seen.loop === ' · loops at 00:01.0, 12.0 s long' && seen.why === 'This song loops' &&
          seen.marks !== null && seen.marks[0] === pct(start) && seen.marks[1] === pct(start + span),
          JSON.stringify(seen));
        await p.screenshot({ path: path.join(opts.artifacts, 'looping.png') });
      } else if (limitWant) {
        // vmusplay --end 0:20 stops at the run limit: the frames the page says it stops after.
        const run = await vmusplay(['-q', '--end', end, path.join(songsDir, song), '-']);
        const frames = run.bytes / 4;
        const tenths = `00:${String(Math.floor(frames / RATE)).padStart(2, '0')}.${Math.floor(frames * 10 / RATE) % 10}`;
        check(`${song} at --end ${end}: the page says it stops at the run limit after ${tenths} (${frames} frames)`,
          seen.limit !== null && seen.limit.includes(`run limit after ${tenths}`) && seen.limitFrame === frames &&
          seen.seekMax === frames && length === tenths.slice(0, 5) && agree, JSON.stringify(seen));
      } else {
        check(`${song} at --end ${end}: within the run limit, no word of it (${seen.time})`,
          seen.limit === null && length === '00:10' && agree, JSON.stringify(seen));
      }
    }
    await p.screenshot({ path: path.join(opts.artifacts, 'run-limit.png') });

    // A song that falls silent ends at its silence point: no length fields,
    // the facts say where, and Save as WAV is `vmusplay SONG OUT.wav`'s bytes.
    {
      const song = 'silent_fixture.vmus';
      await upload(p, [path.join(songsDir, song)]);
      await p.waitForFunction((n) => document.getElementById('songname').textContent === n, { timeout: 5000 }, song);
      await drawn(p);
      const seen = await p.evaluate(() => ({
        time: document.getElementById('time').textContent, endless: document.getElementById('endless').hidden,
        loop: document.getElementById('loop').textContent, seekMax: Number(document.getElementById('seek').max),
      }));
      const run = await vmusplay(['-q', path.join(songsDir, song), '-']);
      const frames = run.bytes / 4;
      const at = `00:0${Math.floor(frames / RATE)}.${Math.floor(frames * 10 / RATE) % 10}`;
      check(`${song}: ends at its silence point ${at} (${frames} frames), said in the facts, no length fields`,
        frames > 0 && seen.seekMax === frames && seen.time.endsWith(` / ${at}`) && seen.endless &&
        seen.loop === ` · falls silent at ${at}`, JSON.stringify(seen));
      const wavName = song.replace(/\.vmus$/, '.wav');
      fs.rmSync(path.join(downloads, wavName), { force: true });
      await p.click('#wav');
      const wav = await download(wavName);
      const out = path.join(opts.artifacts, `native-${wavName}`);
      await vmusplay(['-q', path.join(songsDir, song), out]);
      const want = fs.readFileSync(out);
      fs.rmSync(out, { force: true });
      check(`${song}: Save as WAV equals vmusplay SONG OUT.wav (${want.length} bytes)`,
        wav !== null && wav.equals(want), wav ? `${wav.length} bytes` : 'no download');
    }
    await p.close();
  }

  // --- playback with a busy main thread ---------------------------------------
  {
    const p = await newPage();
    await p.select('#demo', seekSong);  // no user gesture: the autoplay policy lets it start
    await waitState(p, 'playing');
    await p.waitForFunction(() => window.vmusPage.songConsumed > 0, { timeout: 10000 });
    const before = await p.evaluate(() => ({
      consumed: window.vmusPage.songConsumed, time: document.getElementById('time').textContent, t: performance.now(),
    }));
    for (let i = 0; i < 12; ++i) {
      await p.evaluate(() => { const t = performance.now(); while (performance.now() - t < 100); });
      await sleep(30);
    }
    await sleep(1200);
    const after = await p.evaluate(() => ({
      consumed: window.vmusPage.songConsumed, time: document.getElementById('time').textContent,
      t: performance.now(), underrun: window.vmusPage.underrun, shown: document.getElementById('underrun').textContent,
      state: window.vmusPage.state,
    }));
    const seconds = (after.t - before.t) / 1000;
    const played = (after.consumed - before.consumed) / RATE;
    check(`plays: ${played.toFixed(2)} s of frames consumed in ${seconds.toFixed(2)} s`, played > 0.8 * seconds);
    check(`plays: the time moves (${before.time} -> ${after.time})`, before.time !== after.time);
    check(`plays: no underrun while the main thread was busy (${after.underrun} frames)`,
      after.underrun === 0 && after.shown === '0');
    await p.screenshot({ path: path.join(opts.artifacts, 'web-player.png') });
    await p.close();
  }

  // --- the AudioContext's own rate -------------------------------------------
  {
    const p = await newPage('?rate=context');
    await p.select('#demo', seekSong);
    await waitState(p, 'playing');
    await p.waitForFunction(() => window.vmusPage.songConsumed > 0, { timeout: 10000 });
    const r = await p.evaluate(() => ({
      context: window.vmusPage.context.sampleRate, page: window.vmusPage.rate, song: window.vmusPage.song.rateHz,
      consumed: window.vmusPage.songConsumed, t: performance.now(),
    }));
    await sleep(1500);
    const later = await p.evaluate(() => ({ consumed: window.vmusPage.songConsumed, t: performance.now() }));
    const played = (later.consumed - r.consumed) / r.context;
    const seconds = (later.t - r.t) / 1000;
    check(`own rate: the song renders at the context's ${r.context} Hz (page ${r.page}, song ${r.song})`,
      r.page === r.context && r.song === r.context);
    check(`own rate: ${played.toFixed(2)} s played in ${seconds.toFixed(2)} s`, played > 0.8 * seconds && played < 1.2 * seconds);
    await p.close();
  }
  {
    // A context at 48000 Hz (pinned: headless chromium's own is 44100): the
    // song renders at 48000, the times count at it, Save as WAV stays 44100.
    const p = await newPage('?rate=48000');
    await p.select('#demo', seekSong);
    await waitState(p, 'playing');
    await p.waitForFunction(() => window.vmusPage.songConsumed > 2.5 * 48000, { timeout: 10000, polling: 20 });
    await drawn(p);
    const r = await p.evaluate(() => ({
      context: window.vmusPage.context.sampleRate, song: window.vmusPage.song.rateHz,
      length: window.vmusPage.song.lengthFrames, time: document.getElementById('time').textContent,
    }));
    const native = path.join(opts.artifacts, 'native-48000.raw');
    await vmusplay(['-q', '--rate', '48000', path.join(songsDir, seekSong), native]);
    const nativeFrames = fs.statSync(native).size / 4;
    check(`48000 Hz: context ${r.context}, song ${r.song}, ${r.length} frames as vmusplay --rate 48000 (${nativeFrames})`,
      r.context === 48000 && r.song === 48000 && r.length === nativeFrames);
    check(`48000 Hz: the time counts seconds at that rate (${r.time})`, /^00:0[1-9] \/ \d\d:\d\d$/.test(r.time));
    await p.keyboard.press('Space');
    await waitState(p, 'paused');
    await p.click('#wav');
    const wav = await download(seekSong.replace(/\.vmus$/, '.wav'));
    check('48000 Hz: Save as WAV keeps 44100 Hz', wav !== null && wav.readUInt32LE(24) === 44100,
      wav ? `rate ${wav.readUInt32LE(24)}` : 'no download');
    await p.close();
  }

  // --- the display ------------------------------------------------------------
  {
    const p = await newPage();
    await upload(p, [path.join(extra, 'fixture.vmus')]);
    await waitState(p, 'ended');
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const volumes = await p.evaluate(() => [0, 1].map((v) => window.vmusPage.song.voice(v).volume));
    // The console's colours as a VGA text screen shows them, by attribute index.
    const palette = ['#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
      '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff'];
    // [column, row, half, colour index, what]: even voices draw a lower half
    // block (level above, bar below), odd voices an upper half block in black
    // above the level, and their bar on the next row.
    const cells = [
      [62, 0, 'upper', volumes[0], 'voice 0 level of note 120'],
      [62, 0, 'lower', 1, 'voice 0 bar under the note'],
      [66, 0, 'upper', 0, 'voice 0 cell of note 100, dark again'],
      [58, 0, 'lower', 14, 'voice 0 marker at its new window'],
      [34, 0, 'lower', 1, 'voice 0 old marker back to bar'],
      [0, 0, 'upper', 0, 'voice 0 strip unlit'],
      [10, 1, 'upper', 0, 'voice 1 black above its strip'],
      [10, 1, 'lower', volumes[1], 'voice 1 level of note 20'],
      [12, 1, 'lower', 0, 'voice 1 strip unlit'],
      [10, 2, 'upper', 14, 'voice 1 marker'],
      [34, 2, 'upper', 1, 'voice 1 old marker back to bar'],
      [10, 2, 'lower', 0, 'voice 1 black below its bar'],
      [50, 3, 'upper', 0, 'no voice 2'],
    ];
    const colours = await p.evaluate((cs) => {
      const c = document.getElementById('screen');
      const g = c.getContext('2d');
      return cs.map(([col, row, half]) => {
        const d = g.getImageData(col * 10 + 5, row * 20 + (half === 'upper' ? 5 : 15), 1, 1).data;
        return '#' + Array.from(d.slice(0, 3), (b) => b.toString(16).padStart(2, '0')).join('');
      });
    }, cells);
    check(`display fixture: volumes at the end are 15 and 9 (${volumes})`, volumes[0] === 15 && volumes[1] === 9);
    cells.forEach(([col, row, half, colour, what], i) => {
      check(`display: ${what} (cell ${col},${row} ${half}) is ${palette[colour]}`, colours[i] === palette[colour],
        `canvas has ${colours[i]}`);
    });
    // The title in light grey glyphs on row 20; a blank cell stays black.
    const title = await p.evaluate(() => {
      const g = document.getElementById('screen').getContext('2d');
      const lit = (col, row) => {
        const d = g.getImageData(col * 10, row * 20, 10, 20).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 0x60 && Math.abs(d[i] - d[i + 2]) < 16) ++n;
        return n;
      };
      return { d: lit(0, 20), blank: lit(39, 20) };
    });
    check(`display: the title's glyphs on row 20 (${title.d} grey pixels in "D", ${title.blank} in a blank cell)`,
      title.d > 5 && title.blank === 0);
    await p.screenshot({ path: path.join(opts.artifacts, 'display-fixture.png') });
    await p.close();
  }

  // --- voices: mute, solo, labels, the oscilloscopes ------------------------------
  {
    const p = await newPage();
    await p.select('#demo', seekSong);  // twelve voices
    await waitState(p, 'playing');
    await p.waitForFunction(() => window.vmusPage.songConsumed > 44100, { timeout: 10000, polling: 20 });
    // Every block sent to the worklet, copied before its transfer.
    await p.evaluate(() => {
      const pl = window.vmusPage;
      pl.sentLog = [];
      const post = pl.post.bind(pl);
      pl.post = (m, transfer) => {
        if (m.frames) pl.sentLog.push({ generation: m.generation, frames: m.frames.slice() });
        post(m, transfer);
      };
    });
    const waitMask = (want) => p.waitForFunction((w) => window.vmusPage.mutedVoices === w,
      { timeout: 5000, polling: 20 }, want).then(() => true, () => false);
    const mask = () => p.evaluate(() => window.vmusPage.mutedVoices);
    // The client point of voice v's strip (column 40 of its row) or, in the
    // scope view, the middle of its box.
    const voicePoint = (v) => p.evaluate(async (voice) => {
      const d = await import('./display.js');
      const c = document.getElementById('screen');
      const r = c.getBoundingClientRect();
      const scope = window.vmusPage.view === 'scope';
      const x = scope ? (voice % d.SCOPE_GRID_COLUMNS + 0.5) * d.SCOPE_WIDTH : 40.5 * d.CELL_WIDTH;
      const y = scope ? (Math.floor(voice / d.SCOPE_GRID_COLUMNS) + 0.5) * d.SCOPE_HEIGHT
        : (d.VOICE_ROWS[voice] + 0.5) * d.CELL_HEIGHT;
      return { x: r.left + x * r.width / c.width, y: r.top + y * r.height / c.height };
    }, v);
    const click = async (v, modifier = null) => {
      const at = await voicePoint(v);
      if (modifier) await p.keyboard.down(modifier);
      await p.mouse.click(at.x, at.y);
      if (modifier) await p.keyboard.up(modifier);
    };
    // The frames sent since the stream began again, against a fresh handle
    // with the mask sought to the stream's first frame, and without the mask.
    const streamCheck = () => p.evaluate(async () => {
      const pl = window.vmusPage;
      const { loadVmus } = await import('./vmus.js');
      const vmus = window.checkVmus || (window.checkVmus = await loadVmus());
      const blocks = pl.sentLog.filter((b) => b.generation === pl.generation);
      const n = blocks.reduce((sum, b) => sum + (b.frames.length >> 1), 0);
      const sent = new Float32Array(2 * n);
      let at = 0;
      for (const b of blocks) {
        sent.set(b.frames, at);
        at += b.frames.length;
      }
      const render = (m) => {
        const s = vmus.open(pl.list[pl.index].bytes);
        s.mutedVoices = m;
        s.seekFrames(pl.streamStart);
        const out = new Int16Array(2 * n);
        const got = s.render(out);
        s.close();
        return got === n ? out : null;
      };
      const same = (ref) => ref !== null && ref.every((x, i) => x / 32768 === sent[i]);
      const m = pl.mutedVoices;
      return { frames: n, start: pl.streamStart, masked: same(render(m)), unmuted: same(render(0)), mask: m };
    });
    const labels = () => p.evaluate(() => window.vmusPage.display.labels.slice());

    // The voice to mute: the one whose channel sounds most in the frames
    // queued after the time heard, which the click makes again.
    const loud = await p.evaluate(() => {
      const pl = window.vmusPage;
      let best = 0, most = -1;
      pl.voiceLabels();
      pl.channelOf.forEach((ch, v) => {
        let n = 0;
        const ring = pl.ring.length / 12;
        for (let f = pl.consumed; ch >= 0 && f < pl.sent; ++f) if (pl.ring[12 * (f % ring) + ch] > 0) ++n;
        if (n > most) [best, most] = [v, n];
      });
      return best;
    });
    await click(loud);
    const clicked = await waitMask(1 << loud);
    const c1 = await streamCheck();
    check(`a click on voice ${loud}'s strip mutes it: the mask reads ${await mask()}, and the ${c1.frames} frames ` +
      `sent from frame ${c1.start} are a render with it, not the unmuted one`,
    clicked && c1.frames > 0 && c1.start > 0 && c1.masked && !c1.unmuted, JSON.stringify(c1));
    await click(loud);
    check('a second click unmutes it', await waitMask(0));

    await click(5, 'Shift');
    const solo5 = 0xFFF & ~(1 << 5);
    const soloed = await waitMask(solo5);
    const c2 = await streamCheck();
    await drawn(p);
    const l2 = await labels();
    check(`Shift-click solos voice 5 (mask ${(await mask()).toString(16)}; labels "${l2[5]}", "${l2[0]}")`,
      soloed && c2.masked && !c2.unmuted && l2[5].endsWith(' S') && l2[0].endsWith(' M') &&
      /^ 5 P[0-3] [ABC-] /.test(l2[5]), JSON.stringify({ c2, l2 }));
    await click(5, 'Shift');
    check('Shift-click on the voice heard alone brings every voice back', await waitMask(0));
    await click(7, 'Control');
    check('Ctrl-click solos too', await waitMask(0xFFF & ~(1 << 7)));

    // Keys: u, then 1..9 0 - = for voices 0..11, s on the last toggled.
    const keyCases = [['u', 0], ['1', 0x001], ['0', 0x201], ['-', 0x601], ['=', 0xE01], ['s', 0x7FF],
      ['s', 0x000], ['9', 0x100], ['9', 0x000], ['4', 0x008], ['u', 0x000], ['1', 0x001]];
    const badKeys = [];
    for (const [key, want] of keyCases) {
      await p.keyboard.press(key);
      if (!await waitMask(want)) badKeys.push(`${key}: ${(await mask()).toString(16)}, want ${want.toString(16)}`);
    }
    check('voice keys: 1-9, 0, -, = toggle voices 0-11, s solos the last toggled, u unmutes all',
      badKeys.length === 0, badKeys.join('; '));

    // Voice 0 muted (the last key): its strip dimmed, voice 2's as drawn, labels beside them.
    await p.keyboard.press('Space');
    await waitState(p, 'paused');
    await drawn(p);
    const look = await p.evaluate(() => {
      const g = document.getElementById('screen').getContext('2d');
      const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
      const lit = (x, y, w, h) => {
        const d = g.getImageData(x, y, w, h).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 0x40) ++n;
        return n;
      };
      const pl = window.vmusPage;
      const where = (v) => {
        const st = pl.song.voice(v);
        return `${String(v).padStart(2)} P${st.chip} ${'ABC-'[st.channel]} `;
      };
      return { bar0: px(5, 15), bar2: px(5, 75), label0: lit(810, 0, 190, 20), label2: lit(810, 60, 190, 20),
        none: lit(810, 20 * 18, 190, 20), labels: pl.display.labels.slice(), where: [where(0), where(2)] };
    });
    check(`voice 0 muted: its bar dimmed (${look.bar0}), voice 2's bar blue (${look.bar2})`,
      look.bar0[2] > 0 && look.bar0[2] < 0x60 && look.bar2.join() === '0,0,170', JSON.stringify(look));
    check(`labels beside the strips ("${look.labels[0]}", "${look.labels[2]}"), none below the voices`,
      look.label0 > 20 && look.label2 > 20 && look.none === 0 &&
      look.labels[0].startsWith(look.where[0]) && / (--|[A-G]#?\d\+?) +\d+ M$/.test(look.labels[0]) &&
      look.labels[2].startsWith(look.where[1]) && / (--|[A-G]#?\d\+?) +\d+$/.test(look.labels[2]),
      JSON.stringify(look));
    await p.screenshot({ path: path.join(opts.artifacts, 'voices-strips.png') });

    // Save as WAV with voice 0 muted: the render with that mask.
    const wavName = seekSong.replace(/\.vmus$/, '.wav');
    fs.rmSync(path.join(downloads, wavName), { force: true });
    await p.click('#wav');
    const wav = await download(wavName);
    const wantWav = await p.evaluate(async () => {
      const pl = window.vmusPage;
      const s = window.checkVmus.open(pl.list[pl.index].bytes);
      s.mutedVoices = 1;
      const out = new Int16Array(2 * s.lengthFrames);
      s.render(out);
      s.close();
      const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', out));
      return { bytes: out.byteLength, hash: Array.from(hash, (b) => b.toString(16).padStart(2, '0')).join('') };
    });
    const gotHash = wav ? sha256(wav.subarray(44)).toString('hex') : null;
    check(`Save as WAV with voice 0 muted is the render with that mask (${wantWav.bytes} bytes of frames)`,
      wav !== null && wav.length === 44 + wantWav.bytes && gotHash === wantWav.hash);

    // The scope view: playing, a wave in the box of a voice that sounds, none in voice 0's.
    await p.keyboard.press('Space');
    await waitState(p, 'playing');
    await p.keyboard.press('o');
    await p.waitForFunction(() => window.vmusPage.display.view === 'scope', { timeout: 5000, polling: 20 });
    // A voice with a channel that is not silent in the window the scopes show.
    await p.waitForFunction(() => {
      const pl = window.vmusPage;
      return pl.channelOf && pl.channelOf.some((ch, v) => v > 0 && (pl.scopeSamples(ch) || []).some((x) => x > 0));
    }, { timeout: 10000, polling: 20 });
    await p.keyboard.press('Space');
    await waitState(p, 'paused');
    await drawn(p);
    const scope = await p.evaluate(async () => {
      const d = await import('./display.js');
      const pl = window.vmusPage;
      const g = document.getElementById('screen').getContext('2d');
      const green = (v) => {
        const x0 = (v % d.SCOPE_GRID_COLUMNS) * d.SCOPE_WIDTH;
        const y0 = Math.floor(v / d.SCOPE_GRID_COLUMNS) * d.SCOPE_HEIGHT;
        const px = g.getImageData(x0, y0, d.SCOPE_WIDTH, d.SCOPE_HEIGHT).data;
        let n = 0;
        for (let i = 0; i < px.length; i += 4) if (px[i + 1] > 0xa0 && px[i] < 0xa0) ++n;
        return n;
      };
      const sounding = pl.channelOf.findIndex((ch, v) => v > 0 && (pl.scopeSamples(ch) || []).some((x) => x > 0));
      return { sounding, wave: green(sounding), muted: green(0), strips: Array.from(
        g.getImageData(5, 75, 1, 1).data.slice(0, 3)) };
    });
    check(`scope view: voice ${scope.sounding}'s box has its wave (${scope.wave} green pixels), muted voice 0's ` +
      `none (${scope.muted}), and no strips`, scope.sounding > 0 && scope.wave > 100 && scope.muted === 0 &&
      scope.strips.join() !== '0,0,170', JSON.stringify(scope));
    await p.screenshot({ path: path.join(opts.artifacts, 'voices-scopes.png') });
    await click(6);
    check('a click on a scope box toggles its voice', await waitMask(0x041));
    await p.keyboard.press('o');
    await p.waitForFunction(() => window.vmusPage.display.view === 'strips', { timeout: 5000, polling: 20 });
    await p.close();

    // ?mute=LIST: every song starts with those voices muted; a bad list is
    // said on the page and mutes none.
    for (const [list, want, error] of [['0,2', 0x005, null], ['3-5,11', 0x838, null],
      ['12', 0, 'mute "12": a voice is out of range (voices are 0 to 11)'],
      ['8-5', 0, 'mute "8-5": a range runs backwards'], ['1,,2', 0, 'mute "1,,2": not a list of voices']]) {
      const q = await newPage(`?mute=${encodeURIComponent(list)}`);
      await q.select('#demo', seekSong);
      await waitState(q, 'playing');
      const seen = await q.evaluate(() => ({
        mask: window.vmusPage.mutedVoices, error: document.getElementById('error').hidden ? null
          : document.getElementById('error').textContent,
      }));
      check(`?mute=${list}: ${error ? `"${seen.error}", nothing muted` : `mask ${want.toString(16)}`}`,
        seen.mask === want && (error ? seen.error !== null && seen.error.startsWith(error) : seen.error === null),
        JSON.stringify(seen));
      await q.close();
    }
  }

  // --- speed ------------------------------------------------------------------
  const speed = await page.evaluate(async () => {
    const vmus = window.testVmus;
    const bytes = new Uint8Array(await (await fetch('test-extra/bench.vmus')).arrayBuffer());
    const block = new Int16Array(2 * 4096);
    let best = Infinity, frames = 0;
    for (let round = 0; round < 3; ++round) {
      const s = vmus.open(bytes);
      const t0 = performance.now();
      let n = 0, got;
      while ((got = s.render(block)) > 0) n += got;
      const ms = performance.now() - t0;
      s.close();
      best = Math.min(best, ms);
      frames = n;
    }
    return { frames, ms: best };
  });
  const times = speed.frames / RATE / (speed.ms / 1000);
  console.log(`speed: wasm in chromium: ${Math.round(times)} times real time (${speed.frames} frames in ` +
    `${speed.ms.toFixed(1)} ms)${opts.nativeSpeed ? `; ${opts.nativeSpeed}` : ''}`);
  await page.close();
} finally {
  await browser.close();
  server.close();
  fs.rmSync(extra, { recursive: true, force: true });
}
console.log(`screenshots in ${opts.artifacts}`);
console.log(`web browser checks: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
