// The recorder's tap on the audio graph, on the audio rendering thread. While recording it
// gathers the input's render quanta into blocks and hands each block to the encoding worker
// through the port it was given (transferred, not copied); every block also reports the peak
// of each channel to the page, for its meters. Nothing is dropped: every quantum from the start
// message to the stop message is in exactly one block.

const BLOCK_FRAMES = 4096;

class SvsCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.worker = null;  // the port to the encoding worker while recording
    this.frames = 0;     // sample frames captured in this take
    this.fill = 0;
    this.left = null;
    this.right = null;
    this.peaks = [0, 0];
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'start') {
        this.worker = m.port;
        this.frames = 0;
        this.startFrame = -1;
        this.#fresh();
      } else if (m.type === 'stop' && this.worker) {
        this.#send();
        this.worker.postMessage({ type: 'end', frames: this.frames });
        this.port.postMessage({ type: 'stopped', frames: this.frames });
        this.worker = null; // the worker closes the channel once it has read the end
      }
    };
  }

  #fresh() {
    this.left = new Float32Array(BLOCK_FRAMES);
    this.right = new Float32Array(BLOCK_FRAMES);
    this.fill = 0;
  }

  #send() {
    if (this.fill === 0) return;
    const left = this.fill === BLOCK_FRAMES ? this.left : this.left.slice(0, this.fill);
    const right = this.fill === BLOCK_FRAMES ? this.right : this.right.slice(0, this.fill);
    this.worker.postMessage({ type: 'samples', left, right }, [left.buffer, right.buffer]);
    this.port.postMessage({ type: 'level', peaks: this.peaks, frames: this.frames });
    this.peaks = [0, 0];
    this.#fresh();
  }

  process(inputs) {
    if (!this.worker) return true;
    const input = inputs[0] || [];
    const l = input[0];
    const r = input[1] || input[0];
    const n = l ? l.length : 128;
    if (this.startFrame < 0) this.startFrame = currentFrame;
    for (let i = 0; i < n; ) {
      const k = Math.min(n - i, BLOCK_FRAMES - this.fill);
      if (l) {
        this.left.set(l.subarray(i, i + k), this.fill);
        this.right.set(r.subarray(i, i + k), this.fill);
        for (let j = i; j < i + k; j++) {
          const a = Math.abs(l[j]);
          const b = Math.abs(r[j]);
          if (a > this.peaks[0]) this.peaks[0] = a;
          if (b > this.peaks[1]) this.peaks[1] = b;
        }
      } // without an input the block keeps its silence
      this.fill += k;
      this.frames += k;
      i += k;
      if (this.fill === BLOCK_FRAMES) this.#send();
    }
    return true;
  }
}

registerProcessor('svs-capture', SvsCapture);
