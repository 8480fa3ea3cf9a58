// SPDX-License-Identifier: MIT
// The AudioWorklet processor: plays the blocks of interleaved float frames
// the page renders ahead and posts them to it, and counts what it heard.
//
// Messages in (port): {type: 'reset', generation, frames} drops everything
// queued and starts a new stream (after a seek or a new song) with its first
// block, so that no quantum falls between the two; {type: 'block',
// generation, frames: Float32Array} queues frames of that stream (blocks of an
// older stream are dropped); {type: 'end', generation}: no more blocks come,
// so running dry is the end, not an underrun; {type: 'play'} and {type:
// 'pause'}. Messages out: {type: 'status', generation, consumed, underrun,
// queued, drained} about every 1024 frames and once when the stream drains.
// consumed counts the frames of the stream played; underrun, over the
// processor's life, the frames it had to fill with silence while playing
// because no block was there.
const STATUS_QUANTA = 8;  // 8 render quanta of 128 frames: a status every 23 ms

class VmusOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];      // Float32Arrays of interleaved frames
    this.head = 0;        // samples of queue[0] played already
    this.queued = 0;      // frames queued, not yet played
    this.generation = 0;
    this.consumed = 0;
    this.underrun = 0;
    this.playing = false;
    this.ending = false;  // the stream's last block is queued
    this.drained = false;
    this.quanta = 0;
    this.port.onmessage = (e) => this.receive(e.data);
  }

  receive(m) {
    switch (m.type) {
      case 'reset':
        this.queue = [];
        this.head = 0;
        this.queued = 0;
        this.generation = m.generation;
        this.consumed = 0;
        this.ending = false;
        this.drained = false;
        if (m.frames) {
          this.queue.push(m.frames);
          this.queued = m.frames.length >> 1;
        }
        this.post();
        break;
      case 'block':
        if (m.generation !== this.generation || this.ending) break;
        this.queue.push(m.frames);
        this.queued += m.frames.length >> 1;
        break;
      case 'end':
        if (m.generation === this.generation) this.ending = true;
        break;
      case 'play':
        this.playing = true;
        break;
      case 'pause':
        this.playing = false;
        this.post();
        break;
    }
  }

  post() {
    this.port.postMessage({
      type: 'status', generation: this.generation, consumed: this.consumed, underrun: this.underrun,
      queued: this.queued, drained: this.drained, playing: this.playing,
    });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const n = left.length;
    let i = 0;
    if (this.playing) {
      while (i < n && this.queue.length > 0) {
        const block = this.queue[0];
        const take = Math.min(n - i, (block.length - this.head) >> 1);
        for (let k = 0; k < take; ++k) {
          left[i + k] = block[this.head + 2 * k];
          if (right) right[i + k] = block[this.head + 2 * k + 1];
        }
        i += take;
        this.head += 2 * take;
        this.consumed += take;
        this.queued -= take;
        if (this.head >= block.length) {
          this.queue.shift();
          this.head = 0;
        }
      }
      if (i < n && !this.ending) this.underrun += n - i;
    }
    for (; i < n; ++i) {
      left[i] = 0;
      if (right) right[i] = 0;
    }
    // Drained counts only while playing: a stream that reached its end while
    // paused has been heard to its end only once it plays.
    const nowDrained = this.playing && this.ending && this.queue.length === 0;
    if (nowDrained && !this.drained) {
      this.drained = true;
      this.post();
    } else if (++this.quanta >= STATUS_QUANTA) {
      this.quanta = 0;
      this.post();
    }
    return true;
  }
}

registerProcessor('vmus-output', VmusOutput);
