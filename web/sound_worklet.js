// sound_worklet.js - the song's player on the audio rendering thread: an
// AudioWorkletProcessor that reads the 16-bit stereo song where it lies,
// in the module's shared memory (or, where memory is not shared, in a copy
// of the song's bytes handed over to it), and plays it from a given frame
// of the context on.
//
//   await context.audioWorklet.addModule('sound_worklet.js');
//   const node = new AudioWorkletNode(context, 'song-player', { numberOfInputs: 0, outputChannelCount: [2] });
//   node.port.postMessage({ buffer, address, frames, startFrame });   // a copy: [buffer] transferred
//   node.port.postMessage({ frames, startFrame });   // the song handed over before, again
//   node.connect(context.destination);
//   ...
//   node.port.postMessage('stop');
//
// buffer: a SharedArrayBuffer (the module's memory) or an ArrayBuffer;
// address: the byte offset of the song's first frame in it; frames: its
// stereo frames of two 16-bit samples; startFrame: the context frame
// (currentFrame) at which the song's first frame is played, so that the
// song starts at the context time startFrame / sampleRate exactly. Without
// a buffer it plays the song last handed over to any player. Until
// then, and until the song has come, it plays silence. Nothing is converted
// ahead: each render quantum's frames are read and scaled by 1/32768 as they
// are played. After the last frame, or on 'stop', it ends (process returns
// false).

// The song last handed over, kept for the next player: a copy is handed
// over once, not at every start.
let song = null;

class SongPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.samples = null;
    this.stopped = false;
    this.port.onmessage = (e) => {
      if (e.data === 'stop') {
        this.stopped = true;
        return;
      }
      const { buffer, address, frames, startFrame } = e.data;
      if (buffer) song = new Int16Array(buffer, address, frames * 2);
      this.samples = song;
      this.frames = frames;
      this.startFrame = startFrame;
    };
  }

  process(inputs, outputs) {
    if (this.stopped) return false;
    if (!this.samples) return true;
    const [left, right] = outputs[0];
    const count = left.length;
    // Song frame of this quantum's first frame; before the start the first
    // frames stay silent (the outputs come zeroed).
    const first = currentFrame - this.startFrame;
    const from = Math.max(0, -first), to = Math.min(count, this.frames - first);
    const samples = this.samples;
    for (let i = from; i < to; i++) {
      const k = 2 * (first + i);
      left[i] = samples[k] / 32768;
      right[i] = samples[k + 1] / 32768;
    }
    return first + count < this.frames;
  }
}

registerProcessor('song-player', SongPlayer);
