// sound.js - the page's sound: the song, 16-bit stereo at 44,100 Hz in the
// module's memory, played through the Web Audio API, and the position heard.
//
//   import * as sound from './sound.js';
//   sound.open();                          // in the Start click: the context, made once and resumed
//   sound.start(memory, address, bytes);   // true when it plays (from 0.1 s on)
//   sound.heard();                         // seconds of the song heard at the output now
//   sound.stop();
//   sound.where();                         // { context, startAt, way } for the tests
//
// Where the module's memory is shared, an AudioWorklet (sound_worklet.js)
// reads the song where it lies, converting each render quantum as it is
// played: no second copy of the song is made. On plain memory the worklet
// gets a copy of the song's bytes (16-bit, handed over, not copied again)
// at the first start, and keeps it for the later ones.
// Where there is no AudioWorklet (a page that is not a secure context) or
// the context does not run at 44,100 Hz, the song is converted into an
// AudioBuffer (floats, twice its size) and played by an
// AudioBufferSourceNode, which resamples it.
//
// Either way the song's first sample is played at a known context time,
// startAt, and the position heard is the output timestamp's context time
// less it (below).

const rate = 44100;
const lead = 0.1;             // seconds from start() to the first sample

let context = null;           // the AudioContext, made on the first open()
let worklet = null;           // the worklet module's loading: resolves true when it can be used
let player = null;            // the song's AudioWorkletNode or AudioBufferSourceNode while it plays
let startAt = Infinity;       // the context's time of the song's first sample
let way = '';                 // how the song is played: 'in place', 'copy' or 'AudioBuffer'
let handed = '';              // the song whose copy the worklet keeps: its address and bytes
let plays = 0;                // starts so far
let playing = 0;              // the start in progress, 0 when stopped

// On the Start click, the gesture that lets the sound play: makes the
// context (once) and resumes it, and starts loading the worklet module.
// Without an audio output the show runs silently on its own clock.
export function open() {
  try {
    if (!context) {
      context = new AudioContext({ sampleRate: rate, latencyHint: 'playback' });
      worklet = context.audioWorklet && context.sampleRate === rate
        ? context.audioWorklet.addModule(new URL('sound_worklet.js', import.meta.url)).then(() => true, (error) => {
          console.error(`the sound worklet did not load (${error}); the song plays from an AudioBuffer`);
          return false;
        })
        : Promise.resolve(false);
    }
    context.resume();
  } catch (error) {
    console.error(`no audio output: ${error}`);
  }
}

// The worklet's player on the song at `address`, `frames` frames, from
// context frame `startFrame` on: in place on shared memory, else from a
// copy handed over.
function workletPlayer(memory, address, frames, startFrame) {
  const node = new AudioWorkletNode(context, 'song-player', { numberOfInputs: 0, outputChannelCount: [2] });
  if (typeof SharedArrayBuffer !== 'undefined' && memory.buffer instanceof SharedArrayBuffer) {
    node.port.postMessage({ buffer: memory.buffer, address, frames, startFrame });
    way = 'in place';
  } else if (handed === `${address} ${frames}`) {
    // The worklet keeps the copy it was handed at an earlier start.
    node.port.postMessage({ frames, startFrame });
  } else {
    way = 'copy';
    const copy = memory.buffer.slice(address, address + frames * 4);
    node.port.postMessage({ buffer: copy, address: 0, frames, startFrame }, [copy]);
    handed = `${address} ${frames}`;
  }
  return node;
}

// The song converted into an AudioBuffer, from the source node.
function bufferPlayer(memory, address, frames) {
  const pcm = new Int16Array(memory.buffer, address, frames * 2);
  const buffer = context.createBuffer(2, frames, rate);
  const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
  for (let i = 0; i < frames; i++) {
    left[i] = pcm[2 * i] / 32768;
    right[i] = pcm[2 * i + 1] / 32768;
  }
  const source = context.createBufferSource();
  source.buffer = buffer;
  way = 'AudioBuffer';
  return source;
}

// Plays `bytes` bytes of the song at `address` in `memory` once, from a
// moment ahead (so that its first sample is where it was asked for and none
// is skipped); false without a running audio context (none made, or one the
// browser keeps suspended: then the show runs on its own clock). The worklet's player
// starts once its module has loaded (on the first start, a moment after the
// click); until then nothing is heard and heard() is negative.
export function start(memory, address, bytes) {
  if (!context || context.state !== 'running') return false;
  stop();
  const frames = bytes >> 2;
  const play = (playing = ++plays);
  worklet.then((usable) => {
    if (playing !== play) return;
    if (usable) {
      // The first sample on a whole frame of the context, at startAt.
      const startFrame = Math.ceil((context.currentTime + lead) * context.sampleRate);
      player = workletPlayer(memory, address, frames, startFrame);
      startAt = startFrame / context.sampleRate;
      player.connect(context.destination);
    } else {
      player = bufferPlayer(memory, address, frames);
      player.connect(context.destination);
      startAt = context.currentTime + lead;
      player.start(startAt);
    }
  });
  return true;
}

// Seconds of the song heard at the output now. The output timestamp pairs
// the context's time of the frame at the output with the moment it was
// there (performanceTime); carried forward on performance.now(), never
// past what the context has rendered less the output's latency, which the
// output cannot have played yet (Firefox stamps its timestamps that latency
// early, so that carried forward they reach the rendered position). Before the context's first report
// the rendered time less its latencies stands in. Negative before the
// song's first sample.
export function heard() {
  if (!context || startAt === Infinity) return -1;
  const now = performance.now();
  const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
  let time;
  if (stamp && stamp.performanceTime > 0) time = stamp.contextTime + (now - stamp.performanceTime) / 1000;
  else time = context.currentTime - (context.baseLatency || 0) - (context.outputLatency || 0);
  return Math.min(time, context.currentTime - (context.outputLatency || 0)) - startAt;
}

export function stop() {
  playing = 0;
  startAt = Infinity;
  if (!player) return;
  if (player instanceof AudioBufferSourceNode) player.stop();
  else player.port.postMessage('stop');
  player.disconnect();
  player = null;
}

// For the tests: the context, the context's time of the song's first
// sample (Infinity before it is set), and how the song is played: 'in
// place' (the worklet on the module's shared memory), 'copy' (the worklet
// on a copy of its bytes) or 'AudioBuffer'.
export function where() {
  return { context, startAt, way };
}
