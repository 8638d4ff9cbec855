// Plays the board's sound: 16-bit stereo frames from the simulator, held
// in a small jitter buffer so that the network's unevenness does not reach
// the speaker. Playback starts once the buffer holds TARGET frames; when it
// runs dry that is an underrun, and playback waits for TARGET again, unless
// the board said the stream stops there (a pause, flat out, a stop, a
// reset): then it just plays out what it has. A buffer that grows past MAX
// (after a stall of the page) drops its oldest frames down to TARGET, so
// the delay stays small.
class ZorlPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const rate = sampleRate;
    this.target = Math.round(rate * (options.processorOptions?.targetMs ?? 80) / 1000);
    this.max = Math.round(rate * 0.5);
    this.size = 1 << 16;
    this.left = new Float32Array(this.size);
    this.right = new Float32Array(this.size);
    this.read = 0;
    this.count = 0;
    this.playing = false;
    this.underruns = 0;
    this.played = 0;
    this.received = 0;
    this.dropped = 0;
    this.lastReport = 0;
    // The stream stopped after the frames buffered: running dry then is
    // no underrun. Set in order with the frames, by the same port.
    this.ending = false;
    this.port.onmessage = (e) => {
      if (e.data instanceof Int16Array) this.push(e.data);
      else if (e.data && e.data.end) this.ending = true;
    };
  }
  push(samples) {  // Int16Array, left right left ...
    const n = samples.length >> 1;
    if (n > 0) this.ending = false;
    this.received += n;
    for (let i = 0; i < n; i++) {
      if (this.count === this.size) { this.read = (this.read + 1) % this.size; this.count--; this.dropped++; }
      const w = (this.read + this.count) % this.size;
      this.left[w] = samples[2 * i] / 32768;
      this.right[w] = samples[2 * i + 1] / 32768;
      this.count++;
    }
    if (this.count > this.max) {
      const drop = this.count - this.target;
      this.read = (this.read + drop) % this.size;
      this.count -= drop;
      this.dropped += drop;
    }
  }
  process(inputs, outputs) {
    const out = outputs[0];
    const l = out[0], r = out[1] || out[0];
    const n = l.length;
    if (!this.playing && (this.count >= this.target || (this.ending && this.count > 0))) this.playing = true;
    for (let i = 0; i < n; i++) {
      if (this.playing && this.count > 0) {
        l[i] = this.left[this.read];
        r[i] = this.right[this.read];
        this.read = (this.read + 1) % this.size;
        this.count--;
        this.played++;
      } else {
        if (this.playing) { this.playing = false; if (!this.ending) this.underruns++; }
        l[i] = 0; r[i] = 0;
      }
    }
    if (currentTime - this.lastReport > 0.1) {
      this.lastReport = currentTime;
      this.port.postMessage({ buffered: this.count, underruns: this.underruns, played: this.played,
                              received: this.received, dropped: this.dropped, playing: this.playing,
                              ending: this.ending });
    }
    return true;
  }
}
registerProcessor('zorl-player', ZorlPlayer);
