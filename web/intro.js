// intro.js - the browser edition's script: loads intro.wasm, gives it the
// canvas's WebGL2 context, the page's audio (sound.js) and clock, renders
// the song (song.js, on workers where the page is cross-origin isolated),
// and runs the show from the Start button until Escape.
//
// Usage: serve index.html, intro.js, song.js, sound.js, sound_worklet.js and
// intro.wasm from one folder (with Cross-Origin-Opener-Policy: same-origin
// and Cross-Origin-Embedder-Policy: require-corp for the workers) and open
// index.html. Start is the gesture that lets the sound play; Escape ends the
// show and brings Start back. window.intro exposes the state and a few
// calls for the tests (tests/web).

import { loadSong, renderSong, songImports } from './song.js';
import * as sound from './sound.js';

const canvas = document.getElementById('show');
const panel = document.getElementById('panel');
const statusLine = document.getElementById('status');
const startButton = document.getElementById('start');
const fullscreenBox = document.getElementById('fullscreen');
const messageLine = document.getElementById('message');
const noticeLine = document.getElementById('notice');

const state = {
  phase: 'loading',       // loading, rendering, ready, starting, running, failed
  isolated: globalThis.crossOriginIsolated === true,
  workers: 0,             // workers the song was rendered on (the render's own and its pool; 0: on the page's thread)
  renderSeconds: 0,       // the song's render, wall clock
  hash: '',               // bytehash of MusBuf, 16 hex digits
  musicTime: 0,           // the last frame's music time
  frames: 0,              // frames drawn since the start
  message: '',
  notice: '',             // what the page says over the show (no sound, the picture lost)
  restores: 0,            // WebGL contexts lost and made anew
};

let memory = null;
let exports = null;
const bytes = () => new Uint8Array(memory.buffer);
const words = () => new Int32Array(memory.buffer);
const floats = () => new Float32Array(memory.buffer);

// A zero-terminated string from the module's memory (copied first: the
// decoder takes no views of shared memory).
function cString(address, length = -1) {
  const all = bytes();
  let end = address;
  if (length < 0) while (all[end]) end++;
  else end = address + length;
  return new TextDecoder().decode(all.slice(address, end));
}

// --- WebGL2 for the module's OpenGL ES calls ---------------------------------

// Every import named gl... is one OpenGL ES 3.0 function on WebGL2 (those
// of host/gles_imports.txt). Object names are the module's integers, each
// mapped to its WebGL object; a name bound before it was generated makes
// its object then, as desktop OpenGL does (the frame code binds fixed
// names). Uniform locations are integers too. The functions below take
// names, pointers or strings; the others only numbers, and are the WebGL2
// method of the same name.
function webglImports(gl, wanted) {
  const kinds = ['texture', 'framebuffer', 'renderbuffer', 'buffer', 'program', 'shader'];
  const objects = Object.fromEntries(kinds.map((k) => [k, [null]]));
  const ids = new Map();  // WebGL object -> its name
  const locations = [null];
  const put = (kind, object, name) => {
    const table = objects[kind];
    if (name === undefined) { name = table.length; while (table[name]) name++; }
    table[name] = object;
    if (object) ids.set(object, name);
    return name;
  };
  const make = (kind) => gl['create' + kind[0].toUpperCase() + kind.slice(1)]();
  const object = (kind, name) => {
    if (!name) return null;
    return objects[kind][name] || objects[kind][put(kind, make(kind), name)];
  };
  const nameOf = (o) => (o ? ids.get(o) || 0 : 0);
  const generate = (kind) => (count, out) => {
    for (let i = 0; i < count; i++) words()[(out >> 2) + i] = put(kind, make(kind));
  };
  // RGBA pixels in memory as the view WebGL wants for `type`.
  const view = (type, address, count) =>
    address ? new (type === gl.FLOAT ? Float32Array : Uint8Array)(memory.buffer, address, count).slice() : null;
  const emptyType = { [gl.RGBA8]: gl.UNSIGNED_BYTE, [gl.RGB8]: gl.UNSIGNED_BYTE, [gl.RGBA16F]: gl.HALF_FLOAT,
                      [gl.RGBA32F]: gl.FLOAT };
  const uniform = (name) => (location, ...rest) => gl[name](locations[location] || null, ...rest);
  const bindings = {
    [gl.TEXTURE_BINDING_2D]: 'texture', [gl.FRAMEBUFFER_BINDING]: 'framebuffer',
    [gl.READ_FRAMEBUFFER_BINDING]: 'framebuffer', [gl.RENDERBUFFER_BINDING]: 'renderbuffer',
    [gl.ARRAY_BUFFER_BINDING]: 'buffer', [gl.CURRENT_PROGRAM]: 'program',
  };
  const special = {
    glGenBuffers: generate('buffer'),
    glBindTexture: (target, name) => gl.bindTexture(target, object('texture', name)),
    glBindFramebuffer: (target, name) => gl.bindFramebuffer(target, object('framebuffer', name)),
    glBindRenderbuffer: (target, name) => gl.bindRenderbuffer(target, object('renderbuffer', name)),
    glBindBuffer: (target, name) => gl.bindBuffer(target, object('buffer', name)),
    glFramebufferTexture2D: (target, attachment, textarget, name, level) =>
      gl.framebufferTexture2D(target, attachment, textarget, object('texture', name), level),
    glFramebufferRenderbuffer: (target, attachment, rbtarget, name) =>
      gl.framebufferRenderbuffer(target, attachment, rbtarget, object('renderbuffer', name)),
    glCreateShader: (type) => put('shader', gl.createShader(type)),
    glCreateProgram: () => put('program', gl.createProgram()),
    glDeleteShader: (name) => { gl.deleteShader(objects.shader[name] || null); objects.shader[name] = null; },
    glShaderSource: (name, count, strings, lengths) => {
      let text = '';
      for (let i = 0; i < count; i++) {
        const length = lengths ? words()[(lengths >> 2) + i] : -1;
        text += cString(words()[(strings >> 2) + i], length);
      }
      gl.shaderSource(objects.shader[name], text);
    },
    glCompileShader: (name) => gl.compileShader(objects.shader[name]),
    glAttachShader: (program, shader) => gl.attachShader(objects.program[program], objects.shader[shader]),
    glDetachShader: (program, shader) => gl.detachShader(objects.program[program], objects.shader[shader]),
    glLinkProgram: (name) => gl.linkProgram(objects.program[name]),
    glUseProgram: (name) => gl.useProgram(objects.program[name] || null),
    glGetUniformLocation: (name, text) => {
      const location = gl.getUniformLocation(objects.program[name], cString(text));
      if (!location) return -1;
      locations.push(location);
      return locations.length - 1;
    },
    // Statuses (compiled, linked, ...), not the logs' lengths.
    glGetShaderiv: (name, parameter, out) => { words()[out >> 2] = +gl.getShaderParameter(objects.shader[name], parameter); },
    glGetProgramiv: (name, parameter, out) => { words()[out >> 2] = +gl.getProgramParameter(objects.program[name], parameter); },
    glGetShaderInfoLog: (name, size, length, out) => writeLog(gl.getShaderInfoLog(objects.shader[name]), size, length, out),
    glGetProgramInfoLog: (name, size, length, out) => writeLog(gl.getProgramInfoLog(objects.program[name]), size, length, out),
    glGetIntegerv: (parameter, out) => {
      const value = gl.getParameter(parameter);
      const at = out >> 2;
      if (parameter in bindings) words()[at] = nameOf(value);
      else if (value && value.length !== undefined) for (let i = 0; i < value.length; i++) words()[at + i] = value[i];
      else words()[at] = +value;
    },
    // Storage without data: ES takes any type then, WebGL2 only the one
    // that matches the internal format.
    glTexImage2D: (target, level, internal, width, height, border, format, type, pixels) =>
      gl.texImage2D(target, level, internal, width, height, border, format,
                    pixels ? type : emptyType[internal] || type, view(type, pixels, width * height * 4)),
    glBufferData: (target, size, data, usage) =>
      data ? gl.bufferData(target, new Uint8Array(memory.buffer, data, size).slice(), usage) : gl.bufferData(target, size, usage),
    // The page paces its frames with fences (frame() below) and never waits
    // for the GPU on its own thread: a wait there would hold up Escape and
    // every other event for as long as a frame takes on a slow GPU. Reading
    // pixels back waits by itself.
    glFinish: () => {},
    glUniform1i: uniform('uniform1i'), glUniform1f: uniform('uniform1f'), glUniform2f: uniform('uniform2f'),
    glUniform4f: uniform('uniform4f'),
  };
  function writeLog(text, size, length, out) {
    const encoded = new TextEncoder().encode(text || '').subarray(0, Math.max(0, size - 1));
    if (out && size > 0) { bytes().set(encoded, out); bytes()[out + encoded.length] = 0; }
    if (length) words()[length >> 2] = encoded.length;
  }
  const imports = {};
  for (const name of wanted) {
    if (special[name]) { imports[name] = special[name]; continue; }
    // The rest take and give plain numbers: the method of the same name.
    const method = name[2].toLowerCase() + name.slice(3);
    if (typeof gl[method] !== 'function') throw new Error(`WebGL2 has no ${method} for ${name}`);
    imports[name] = (...args) => gl[method](...args);
  }
  return imports;
}

// --- the page's imports, module "intro" ----------------------------------------

// Escape ends the show there and then, sound included, not at the next
// frame, which a slow GPU may draw seconds later. The module also reads it
// once a frame (escape_taken).
let escape = { down: false, pressed: false };
addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  escape.down = escape.pressed = true;
  stop();
});
addEventListener('keyup', (e) => { if (e.key === 'Escape') escape.down = false; });
// The browser leaves fullscreen on Escape without telling the page of the
// key: leaving the fullscreen that this start entered ends the show. It
// also leaves it when the visitor switches to another tab; that ends
// nothing, the music plays on and the show comes back in step with it. The
// change from an earlier start's leaving may come after the next start
// (the page leaves fullscreen when a show ends); it ends nothing.
// The browser tells a hidden page of the change only once it is shown
// again, so a page hidden while in fullscreen marks that leaving as the
// tab's.
let enteredFullscreen = false, hiddenInFullscreen = false;
document.addEventListener('fullscreenchange', () => {
  if (state.phase !== 'running' && state.phase !== 'starting') return;
  if (document.fullscreenElement) {
    enteredFullscreen = true;
  } else if (enteredFullscreen && !document.hidden && !hiddenInFullscreen) {
    stop();
  } else {
    enteredFullscreen = hiddenInFullscreen = false;
  }
});
document.addEventListener('visibilitychange', () => {
  if (document.hidden && enteredFullscreen) hiddenInFullscreen = true;
});

function pageImports() {
  return {
    canvas_fit(widthOut, heightOut) {
      const ratio = devicePixelRatio || 1;
      const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
      const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
      words()[widthOut >> 2] = gl ? canvas.width : 0;
      words()[heightOut >> 2] = gl ? canvas.height : 0;
    },
    escape_taken() {
      const taken = escape.down || escape.pressed;
      escape.pressed = false;
      return +taken;
    },
    show_message(text, caption) { showMessage(`${cString(caption)}: ${cString(text)}`); },
    sound_start: (address, count) => +sound.start(memory, address, count),
    sound_heard: () => sound.heard(),
    sound_stop: () => sound.stop(),
    clock_ms: () => performance.now(),
    frame_shown(t) { state.musicTime = t; state.frames++; },
  };
}

// --- the show ----------------------------------------------------------------

let gl = null;
let glCalls = null;          // the module's gl... imports, bound to the context's objects
let glNames = [];            // their names
let contextLost = false;
let inFlight = null;         // the fence after the last frame, until the GPU has drawn it
let prepared = null;         // the frame at music time 0 drawn for the next start (a promise)
let holdsFirst = false;      // whether the canvas holds that frame, nothing drawn since

function showMessage(text) {
  state.message = text;
  messageLine.textContent = text;
  console.error(text);
}

// A line over the show (the panel is hidden while it runs); empty hides it.
function showNotice(text) {
  state.notice = text;
  noticeLine.textContent = text;
  noticeLine.hidden = !text;
  if (text) console.warn(text);
}

function enableExtensions() {
  for (const name of ['EXT_color_buffer_float', 'OES_texture_float_linear']) gl.getExtension(name);
}

// A lost context (the GPU process restarted, the driver reset, too many
// contexts) leaves the canvas black and every object gone. The page asks
// for it back; once restored, the module's names are bound to new objects
// and the module makes its programs, textures and lists anew, and the show
// goes on at the music's time, which ran on meanwhile.
function watchContext() {
  canvas.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    contextLost = true;
    inFlight = null;
    showNotice('The picture was lost (the browser took the page\'s WebGL context); waiting for it to come back.');
  });
  canvas.addEventListener('webglcontextrestored', () => {
    contextLost = false;
    enableExtensions();
    glCalls = webglImports(gl, glNames);
    // Before the window opened there is nothing of the module's to make anew.
    if (state.phase === 'loading' || state.phase === 'rendering') return;
    if (!exports.intro_restore()) return fail(state.message || 'The show cannot draw again after its picture was lost.');
    state.restores++;
    showNotice('');
    if (state.phase !== 'running') prepared = prepare();
  });
}

// intro_open said why on the page, or nothing could be said.
const openFailed = () => fail(state.message || 'The show cannot open its window.');

function fail(text) {
  state.phase = 'failed';
  statusLine.textContent = 'The show cannot run here.';
  startButton.hidden = true;
  panel.hidden = false;
  showMessage(text);
}

async function load() {
  gl = canvas.getContext('webgl2', { alpha: true, premultipliedAlpha: false, antialias: false, depth: true,
                                     stencil: false, preserveDrawingBuffer: false });
  if (gl) enableExtensions();
  // ?threads=N renders the song on N threads (1: on one, in a worker).
  const threads = new URLSearchParams(location.search).get('threads');
  const song = await loadSong('intro.wasm', threads ? { threads: Number(threads) } : {});
  memory = song.memory;
  // song.js adds the memory and the fast render's clock (env).
  const imports = { intro: pageImports() };
  const glImports = WebAssembly.Module.imports(song.module).filter((i) => i.kind === 'function' && /^gl[A-Z]/.test(i.name));
  if (glImports.length && !gl) return fail('This browser gives the page no WebGL2.');
  if (gl) {
    // Through glCalls, which a restored context replaces.
    glNames = glImports.map((i) => i.name);
    glCalls = webglImports(gl, glNames);
    for (const { module: from, name } of glImports) (imports[from] ||= {})[name] = (...args) => glCalls[name](...args);
    watchContext();
  }
  exports = (await WebAssembly.instantiate(song.module, songImports(song, imports))).exports;
  state.phase = 'rendering';
  statusLine.textContent = 'rendering the song';
  // The bar follows the render's work; the window and its shader programs
  // open after it, as compiling them takes a core for seconds (on
  // SwiftShader) that the render's workers would otherwise share.
  const bar = document.getElementById('progress');
  const rendered = await renderSong(song, { onProgress: (fraction) => { bar.value = fraction; } });
  if (!exports.intro_open()) return openFailed();
  // The first frame, drawn behind the panel: the renderer compiles the
  // programs on their first draw (seconds on a slow GPU). Start waits for
  // it if the GPU has not finished it.
  prepared = prepare();
  state.workers = rendered.workers;
  state.renderSeconds = rendered.seconds;
  state.hash = (exports.song_hash() & 0xffffffffffffffffn).toString(16).padStart(16, '0');
  state.phase = 'ready';
  // Without cross-origin isolation the page gets no shared memory, and the
  // song is rendered on one thread: the visitor (or whoever serves it)
  // should know why it took longer.
  const how = state.isolated ? `on ${rendered.threads} threads`
                             : 'on one thread: the page is not cross-origin isolated, so it cannot share memory with workers';
  statusLine.textContent = `still lit fields (the song rendered in ${state.renderSeconds.toFixed(2)} s ${how})`;
  startButton.disabled = false;
}

// The fence after a frame: null where the context is lost.
function fenceFrame() {
  const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.flush();
  return fence;
}

const signalled = (fence) => !fence || gl.isContextLost() || gl.getSyncParameter(fence, gl.SYNC_STATUS) === gl.SIGNALED;

// One frame per animation frame, but never more than one on the GPU: a
// frame is drawn only once the GPU has finished the one before it, so that
// the music time each frame takes is as late as it can be and the picture
// never falls behind the sound, however slow the GPU. Browsers queue the
// canvas's frames without waiting for the GPU (WebGL's finish returns at
// once), where the desktop show waits with glFinish.
function frame() {
  if (state.phase !== 'running') return;
  requestAnimationFrame(frame);
  if (contextLost) return;
  if (inFlight) {
    if (!signalled(inFlight)) return;
    gl.deleteSync(inFlight);
    inFlight = null;
  }
  holdsFirst = false;
  if (!exports.intro_frame()) return stop();
  inFlight = fenceFrame();
}

// The show ends, at once, sound and all; its window, lettering and programs
// stay for the next start.
function stop() {
  if (state.phase !== 'running' && state.phase !== 'starting') return;
  exports.intro_stop();
  state.phase = 'ready';
  if (inFlight && !contextLost) gl.deleteSync(inFlight);
  inFlight = null;
  showNotice('');
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  panel.hidden = false;
  // Behind the panel, the next start's first frame.
  prepared = prepare();
}

// Resolves once the fence has signalled (polled: WebGL updates a fence's
// status only between tasks).
function drawn(fence) {
  return new Promise((resolve) => {
    const poll = () => (signalled(fence) ? resolve() : setTimeout(poll, 4));
    poll();
  });
}

// Draws the frame at music time 0 and resolves once the GPU has drawn it.
async function prepare() {
  if (contextLost) return;
  exports.intro_prepare();
  holdsFirst = true;
  const fence = fenceFrame();
  await drawn(fence);
  if (fence && !gl.isContextLost()) gl.deleteSync(fence);
}

// Resolves once the audio context runs, or after `ms` without it.
function audioRunning(ms) {
  const audio = sound.where().context;
  if (!audio || audio.state === 'running') return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => { audio.removeEventListener('statechange', check); clearTimeout(timer); resolve(); };
    const check = () => { if (audio.state === 'running') done(); };
    const timer = setTimeout(done, ms);
    audio.addEventListener('statechange', check);
  });
}

// Start: the gesture that lets the sound start. The frame at music time 0
// is on the canvas before the music starts: drawn behind the panel when the
// page loaded or the last show ended (the first draw compiles the
// programs, seconds on a slow GPU), and waited for here if the GPU has not
// finished it, so the opening is seen. An audio context that does not
// start within a few seconds (no output device, a browser that keeps it
// suspended) is said on the page, and the show runs silently on its own
// clock.
async function begin() {
  state.phase = 'starting';
  state.frames = 0;
  state.musicTime = 0;
  escape = { down: false, pressed: false };
  enteredFullscreen = hiddenInFullscreen = false;
  showNotice('');
  sound.open();
  if (fullscreenBox.checked && document.documentElement.requestFullscreen)
    document.documentElement.requestFullscreen().catch(() => {});
  panel.hidden = true;
  if (!holdsFirst) prepared = prepare();
  await prepared;
  await audioRunning(3000);
  if (state.phase !== 'starting') return;  // Escape meanwhile
  const audio = sound.where().context;
  if (!audio || audio.state !== 'running')
    showNotice(`No sound: the browser did not start the page's audio output (${audio ? `it stayed ${audio.state}` : 'none could be made'}); the show runs silently.`);
  state.phase = 'running';
  exports.intro_start();
  requestAnimationFrame(frame);
}

startButton.addEventListener('click', () => {
  if (state.phase === 'ready') begin();
});

// For the tests: the frame at music time t as the canvas shows it, read
// back as RGBA rows from the bottom; the audio context with the context's
// time of the song's first sample; and the clocks side by side.
globalThis.intro = {
  state,
  drawAt(t) {
    holdsFirst = false;
    exports.draw_at(t);
    const pixels = new Uint8Array(canvas.width * canvas.height * 4);
    gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    return { width: canvas.width, height: canvas.height, pixels };
  },
  sound: () => sound.where(),
  clocks() {
    const { context: audio, startAt } = sound.where();
    return { music: exports.music_now(), heard: audio ? sound.heard() : null, rendered: audio ? audio.currentTime - startAt : null,
             now: performance.now(), audioState: audio && audio.state, outputLatency: audio && audio.outputLatency,
             baseLatency: audio && audio.baseLatency, sampleRate: audio && audio.sampleRate };
  },
};

load().catch((error) => fail(String(error && error.stack || error)));
