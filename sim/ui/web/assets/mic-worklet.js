// Takes the microphone's samples (the first channel) and hands them to the
// page in blocks of about 20 ms, which sends them to the codec's input.
class ZorlMic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Int16Array(Math.round(sampleRate / 50));
    this.fill = 0;
  }
  process(inputs) {
    const ch = inputs[0] && inputs[0][0];
    if (!ch) return true;
    for (let i = 0; i < ch.length; i++) {
      const v = Math.max(-1, Math.min(1, ch[i]));
      this.block[this.fill++] = Math.round(v * 32767);
      if (this.fill === this.block.length) {
        this.port.postMessage(this.block.slice(0));
        this.fill = 0;
      }
    }
    return true;
  }
}
registerProcessor('zorl-mic', ZorlMic);
