// intro.js - the browser edition's script: loads intro.wasm, gives it the
// canvas's WebGL2 context, the page's audio and clock, renders the song
// (song.js, on workers where the page is cross-origin isolated), and runs
// the show from the Start button until Escape.
//
// Usage: serve index.html, intro.js, song.js and intro.wasm from one folder
// (with Cross-Origin-Opener-Policy: same-origin and
// Cross-Origin-Embedder-Policy: require-corp for the workers) and open
// index.html. Start is the gesture that lets the sound play; Escape ends the
// show and brings Start back. window.intro exposes the state and a few
// calls for the tests (tests/web).

import { loadSong, renderSong, songImports } from './song.js';

const canvas = document.getElementById('show');
const panel = document.getElementById('panel');
const statusLine = document.getElementById('status');
const startButton = document.getElementById('start');
const fullscreenBox = document.getElementById('fullscreen');
const messageLine = document.getElementById('message');

const state = {
  phase: 'loading',       // loading, rendering, ready, running, failed
  isolated: globalThis.crossOriginIsolated === true,
  workers: 0,             // workers the song was rendered on (the render's own and its pool; 0: on the page's thread)
  renderSeconds: 0,       // the song's render, wall clock
  hash: '',               // bytehash of MusBuf, 16 hex digits
  musicTime: 0,           // the last frame's music time
  frames: 0,              // frames drawn since the start
  message: '',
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

let escape = { down: false, pressed: false };
addEventListener('keydown', (e) => { if (e.key === 'Escape') escape.down = escape.pressed = true; });
addEventListener('keyup', (e) => { if (e.key === 'Escape') escape.down = false; });
// The browser leaves fullscreen on Escape without telling the page of the
// key: leaving the fullscreen that this start entered ends the show. The
// change from an earlier start's leaving may come after the next start
// (the page leaves fullscreen when a show ends); it ends nothing.
let enteredFullscreen = false;
document.addEventListener('fullscreenchange', () => {
  if (state.phase !== 'running') return;
  if (document.fullscreenElement) enteredFullscreen = true;
  else if (enteredFullscreen) escape.pressed = true;
});

let audio = null;      // the AudioContext, made on the first Start
let source = null;     // the song's AudioBufferSourceNode while it plays
let startAt = 0;       // the context's time of the song's first sample

// Seconds of the song heard at the output now. The output timestamp pairs
// the context's time of the frame at the output with the moment it was
// there (performanceTime); carried forward on performance.now(), never
// past what the context has rendered. Before the context's first report
// the rendered time less its latencies stands in.
function soundHeard() {
  const now = performance.now();
  const stamp = audio.getOutputTimestamp ? audio.getOutputTimestamp() : null;
  let heard;
  if (stamp && stamp.performanceTime > 0) heard = stamp.contextTime + (now - stamp.performanceTime) / 1000;
  else heard = audio.currentTime - (audio.baseLatency || 0) - (audio.outputLatency || 0);
  return Math.min(heard, audio.currentTime) - startAt;
}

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
    sound_start(address, count) {
      if (!audio || audio.state === 'closed') return 0;
      const frames = count >> 2;
      const pcm = new Int16Array(memory.buffer, address, frames * 2);
      const buffer = audio.createBuffer(2, frames, 44100);
      const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
      for (let i = 0; i < frames; i++) {
        left[i] = pcm[2 * i] / 32768;
        right[i] = pcm[2 * i + 1] / 32768;
      }
      source = audio.createBufferSource();
      source.buffer = buffer;
      source.connect(audio.destination);
      // A moment ahead, so that the first sample is where it was asked for
      // and none is skipped.
      startAt = audio.currentTime + 0.1;
      source.start(startAt);
      return 1;
    },
    sound_heard: () => soundHeard(),
    sound_stop() {
      if (source) { source.stop(); source.disconnect(); source = null; }
    },
    clock_ms: () => performance.now(),
    frame_shown(t) { state.musicTime = t; state.frames++; },
  };
}

// --- the show ----------------------------------------------------------------

let gl = null;

function showMessage(text) {
  state.message = text;
  messageLine.textContent = text;
  console.error(text);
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
  if (gl) for (const name of ['EXT_color_buffer_float', 'OES_texture_float_linear']) gl.getExtension(name);
  // ?threads=N renders the song on N threads (1: on one, in a worker).
  const threads = new URLSearchParams(location.search).get('threads');
  const song = await loadSong('intro.wasm', threads ? { threads: Number(threads) } : {});
  memory = song.memory;
  // song.js adds the memory and the fast render's clock (env).
  const imports = { intro: pageImports() };
  const glNames = WebAssembly.Module.imports(song.module).filter((i) => i.kind === 'function' && /^gl[A-Z]/.test(i.name));
  if (glNames.length && !gl) return fail('This browser gives the page no WebGL2.');
  if (gl) {
    const bound = webglImports(gl, glNames.map((i) => i.name));
    for (const { module: from, name } of glNames) (imports[from] ||= {})[name] = bound[name];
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
  state.workers = rendered.workers;
  state.renderSeconds = rendered.seconds;
  state.hash = (exports.song_hash() & 0xffffffffffffffffn).toString(16).padStart(16, '0');
  state.phase = 'ready';
  statusLine.textContent = `still lit fields (the song rendered in ${state.renderSeconds.toFixed(2)} s)`;
  startButton.disabled = false;
}

function frame() {
  if (state.phase !== 'running') return;
  if (exports.intro_frame()) {
    requestAnimationFrame(frame);
    return;
  }
  stop();
}

// The show ends; its window, lettering and programs stay for the next start.
function stop() {
  exports.intro_stop();
  state.phase = 'ready';
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  panel.hidden = false;
}

startButton.addEventListener('click', () => {
  if (state.phase !== 'ready') return;
  // The gesture lets the sound start.
  // Without an audio output the show runs silently on its own clock.
  try {
    audio ||= new AudioContext({ sampleRate: 44100, latencyHint: 'playback' });
    audio.resume();
  } catch (error) {
    console.error(`no audio output: ${error}`);
  }
  if (fullscreenBox.checked && document.documentElement.requestFullscreen)
    document.documentElement.requestFullscreen().catch(() => {});
  panel.hidden = true;
  state.phase = 'running';
  state.frames = 0;
  escape = { down: false, pressed: false };
  enteredFullscreen = false;
  exports.intro_start();
  requestAnimationFrame(frame);
});

// For the tests: the frame at music time t as the canvas shows it, read
// back as RGBA rows from the bottom; the audio context with the context's
// time of the song's first sample; and the clocks side by side.
globalThis.intro = {
  state,
  drawAt(t) {
    exports.draw_at(t);
    const pixels = new Uint8Array(canvas.width * canvas.height * 4);
    gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    return { width: canvas.width, height: canvas.height, pixels };
  },
  sound: () => ({ context: audio, startAt }),
  clocks() {
    return { music: exports.music_now(), heard: audio ? soundHeard() : null, rendered: audio ? audio.currentTime - startAt : null,
             now: performance.now(), audioState: audio && audio.state, outputLatency: audio && audio.outputLatency,
             baseLatency: audio && audio.baseLatency, sampleRate: audio && audio.sampleRate };
  },
};

load().catch((error) => fail(String(error && error.stack || error)));
