// page_watch.js - put into the page before its own scripts by the page test:
// watches what a visitor sees and hears without the page's cooperation.
//
//   frameLag.frames   one entry per task that drew into the canvas's WebGL2
//                     context, once the GPU has finished that task's draws
//                     (a fence of the watcher's own after them): { shows,
//                     done, doneAt }, the music time the frame shows
//                     (intro.state.musicTime; 0 for a frame drawn before the
//                     music started), the music clock when the GPU had drawn
//                     it (0 while the music had not started) and
//                     performance.now() then. frameLag.reset() empties it.
//   soundTap.level()  the largest sample the page sent to the audio output
//                     in the last 2048 frames: everything connected to an
//                     audio context's destination goes through an analyser
//                     of the watcher's own on its way.
// With `silent-output` in the page's query, every audio context stays
// suspended and its resume() never settles, as where the browser finds no
// sound output.
(() => {
  if (new URLSearchParams(location.search).has('silent-output')) {
    const Context = AudioContext;
    globalThis.AudioContext = class extends Context {
      constructor(options) {
        super(options);
        super.suspend();
      }
      resume() { return new Promise(() => {}); }
    };
  }

  const record = { frames: [], reset() { this.frames.length = 0; } };
  globalThis.frameLag = record;
  const pending = [];
  let context = null, marked = false;
  const draw = WebGL2RenderingContext.prototype.drawArrays;
  WebGL2RenderingContext.prototype.drawArrays = function (...args) {
    context = this;
    if (!marked) {
      marked = true;
      // After the task's script has run: its frame has been issued and the
      // page has noted the frame's music time.
      queueMicrotask(() => {
        marked = false;
        if (context.isContextLost() || !globalThis.intro) return;
        const fence = context.fenceSync(context.SYNC_GPU_COMMANDS_COMPLETE, 0);
        context.flush();
        const s = intro.state;
        pending.push({ fence, shows: s.phase === 'running' ? s.musicTime : 0 });
      });
    }
    return draw.apply(this, args);
  };
  setInterval(() => {
    while (pending.length) {
      if (context.isContextLost()) { pending.length = 0; return; }
      if (context.getSyncParameter(pending[0].fence, context.SYNC_STATUS) !== context.SIGNALED) return;
      const { fence, shows } = pending.shift();
      context.deleteSync(fence);
      const done = intro.state.phase === 'running' ? intro.clocks().music : 0;
      record.frames.push({ shows, done, doneAt: performance.now() });
    }
  }, 4);

  // The sound on its way out.
  const taps = new Map();  // destination -> analyser
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (!(target instanceof AudioDestinationNode)) return connect.call(this, target, ...rest);
    let tap = taps.get(target);
    if (!tap) {
      tap = target.context.createAnalyser();
      tap.fftSize = 2048;
      connect.call(tap, target);
      taps.set(target, tap);
    }
    connect.call(this, tap, ...rest);
    return target;
  };
  const samples = new Float32Array(2048);
  globalThis.soundTap = {
    level() {
      let largest = 0;
      for (const tap of taps.values()) {
        tap.getFloatTimeDomainData(samples);
        for (const x of samples) largest = Math.max(largest, Math.abs(x));
      }
      return largest;
    },
  };
})();
