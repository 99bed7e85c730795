// frame_lag.js - put into the page before its own scripts by the page test:
// measures how far the picture is behind the sound. Every task that draws
// into the canvas's WebGL2 context gets a fence after its draws; once the
// GPU has finished them, the music clock then is set beside the music time
// that the task's frame shows (intro.state.musicTime; 0 for the frame drawn
// before the music starts). The page need not cooperate: the fences are
// the test's own. globalThis.frameLag.frames lists { shows, done, doneAt }
// (music seconds, music seconds or 0 while the music has not started,
// performance.now() ms); reset() empties it.
(() => {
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
        pending.push({ fence, shows: s.phase === 'starting' ? 0 : s.musicTime });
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
      // Before the music runs, a picture is there ahead of it: 0.
      const done = intro.state.phase === 'running' ? intro.clocks().music : 0;
      record.frames.push({ shows, done, doneAt: performance.now() });
    }
  }, 4);
})();
