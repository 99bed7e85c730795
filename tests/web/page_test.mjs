// page_test.mjs - the browser edition's page in headless Chromium, driven
// through the DevTools protocol over a pipe, served by web/serve.mjs with the
// headers of cross-origin isolation on a free localhost port.
//
//   node page_test.mjs PAGE-FOLDER SERVE.MJS GOLDEN-FOLDER
//
// Checks, as a visitor would get them:
//   song    the page rendered the song with workers on shared memory, and
//           MusBuf's hash is the song's
//   frame   the frames at 35 and 100 s, drawn on the 800x600 canvas by the
//           page's test hook and read back, against those times' golden
//           summaries: the 20x20-block means within WebGL2's filtering
//           precision
//   clock   after a real click on Start, the music clock advances with
//           the real time, and each reading, less the clock's lead, is the
//           position heard by the audio context's output timestamp
//   escape  Escape ends the show and brings the Start button back
//   memory  the song plays from the module's shared memory, not a copy;
//           the page's own measure of its memory, at the end, is at most
//           128 MiB; printed after the render and at the end beside its
//           renderer process's peak resident size
// Exits 0 when all pass, 1 when one fails, 77 (skip) with the reason when
// Chromium is missing or gives the page no WebGL2.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

const [pageFolder, serveScript, goldenFolder] = process.argv.slice(2);
if (!goldenFolder) {
  console.error('usage: node page_test.mjs PAGE-FOLDER SERVE.MJS GOLDEN-FOLDER');
  process.exit(2);
}
const songHash = 'b59a1752514ce72b';
// The landscape alone, and the greetings over it.
const frameTimes = [35, 100];
// The block means of WebGL2 on SwiftShader against the golden summaries, per
// music time: the landscape alone within the golden frames' own 2 levels
// (the program weighs its texels and rounds its products itself; 1
// measured); with the greetings over it within 24, since their glyph
// triangles come from the glyph table and SwiftShader rasterises their edges
// by rules of its own (23 measured, in the greeting band alone). The exact
// crops within the golden frames' 2 levels at both (1 measured).
const blockLimits = {35: 2, 100: 24};
// The clock over about 0.6 s of real time: the music time's advance within
// 30 ms of the real time's, and the music time at most 50 ms ahead of and
// 250 ms behind the audio context's rendered position (the lead of 8192
// bytes and the output's latency lie between). Each reading, less the lead,
// is the position heard by the context's own output timestamp to within
// one render quantum (128 frames): a clock that took a latency off that
// timestamp would be the latency behind it.
const advanceLimit = 0.03;
const aheadLimit = 0.05, behindLimit = 0.25;
const quantumFrames = 128;

const browser = process.env.CHROMIUM || '/usr/bin/chromium';
const work = mkdtempSync(join(tmpdir(), 'page-test-'));
const children = [];
let failures = 0;

function finish(code, text) {
  if (text) console.log(text);
  // Each child leads a process group of its own: Chromium's renderer, GPU
  // and utility processes end with it, and none writes into its profile
  // while the folder is removed.
  for (const child of children) {
    child.removeAllListeners('exit');
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      child.kill('SIGKILL');
    }
  }
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.log(`the scratch folder ${work} stays: ${error.message}`);
  }
  process.exit(code);
}
const skip = (reason) => finish(77, `SKIP: ${reason}`);
// A step that throws (a wait run out, the protocol refusing) fails the
// test, with the server and Chromium ended.
for (const event of ['uncaughtException', 'unhandledRejection'])
  process.on(event, (error) => finish(1, `FAIL: ${error?.message ?? error}`));
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

if (!existsSync(browser)) skip(`no Chromium at ${browser} (Debian package chromium)`);

// --- the server --------------------------------------------------------------

const server = spawn(process.execPath, [serveScript, pageFolder, '0'], { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
children.push(server);
const address = await new Promise((resolve, reject) => {
  server.stdout.setEncoding('utf8');
  server.stdout.once('data', (line) => resolve(line.trim()));
  server.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
});

// --- Chromium and its protocol ----------------------------------------------

// Its own profile, so that runs side by side share none; no sandbox, which
// refuses to start as root; no GPU watchdog, which takes a long draw on a
// busy machine for a hung GPU; WebGL2 on SwiftShader.
const chromium = spawn(browser, [
  '--headless=new', '--no-sandbox', `--user-data-dir=${join(work, 'profile')}`, '--remote-debugging-pipe',
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-watchdog', '--window-size=800,600',
  '--no-first-run', '--no-default-browser-check', 'about:blank',
], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
children.push(chromium);
let browserLog = '';
chromium.stderr.setEncoding('utf8');
chromium.stderr.on('data', (text) => { browserLog += text; });
// Chromium that never answers its protocol could not run here (a skip);
// Chromium that ends once it has answered failed the test.
let answered = false;
chromium.once('exit', (code) => {
  const reason = browserLog.split('\n').filter((l) => l && !/dbus|Fontconfig/i.test(l)).slice(-3).join(' ');
  const text = `Chromium ended (status ${code}) before the test was done: ${reason}`;
  if (answered) finish(1, `FAIL: ${text}`);
  skip(text);
});

const pending = new Map();
const pageLog = [];  // the page's console, each message once
let nextId = 1;
let received = '';
chromium.stdio[4].setEncoding('utf8');
chromium.stdio[4].on('data', (text) => {
  received += text;
  for (let end; (end = received.indexOf('\0')) >= 0;) {
    const message = JSON.parse(received.slice(0, end));
    received = received.slice(end + 1);
    if (message.method === 'Runtime.consoleAPICalled' || message.method === 'Log.entryAdded') {
      const text = message.params.entry?.text ?? message.params.args.map((a) => a.value ?? a.description).join(' ');
      if (!pageLog.includes(text)) pageLog.push(text);
    }
    const waiting = pending.get(message.id);
    if (!waiting) continue;
    pending.delete(message.id);
    if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
    else waiting.resolve(message.result);
  }
});
function send(method, params = {}, sessionId) {
  const id = nextId++;
  chromium.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject, method }));
}

const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
answered = true;
const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
const page = (method, params) => send(method, params, sessionId);
// The page's script's value of an expression, awaited.
async function evaluate(expression) {
  const r = await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
  return r.result.value;
}
async function waitFor(expression, seconds, what) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const value = await evaluate(expression).catch(() => undefined);
    if (value) return value;
    if (Date.now() > until) throw new Error(`${what} not within ${seconds} s`);
    await sleep(200);
  }
}

await page('Runtime.enable');
await page('Log.enable');
await page('Emulation.setDeviceMetricsOverride', { width: 800, height: 600, deviceScaleFactor: 1, mobile: false });
await page('Page.navigate', { url: address });

// --- the song ----------------------------------------------------------------

const phase = await waitFor("globalThis.intro && ['ready', 'failed'].includes(intro.state.phase) && intro.state.phase",
                            400, 'the page ready');
const state = await evaluate('intro.state');
if (phase === 'failed') {
  if (/WebGL2/.test(state.message)) skip(`the page: ${state.message}`);
  finish(1, `FAIL: the page failed: ${state.message}`);
}
console.log(`the song rendered in ${state.renderSeconds.toFixed(2)} s on ${state.workers + 1} threads` +
            ` (cross-origin isolated: ${state.isolated})`);
check(state.isolated, 'the page is cross-origin isolated');
check(state.workers >= 1, `the song was rendered with workers (${state.workers} beside the render's own)`);
check(state.hash === songHash, `the song's hash ${state.hash} is ${songHash}`);

// --- the page's memory --------------------------------------------------------

// What the page holds: the peak resident size (VmHWM) of Chromium's renderer
// process that runs it, the one of the most processor time (the song's
// render; its workers and the audio worklet are threads in it; the browser,
// GPU and audio service processes are not counted), beside the smallest of
// the other renderers' peaks, a renderer's own cost (its code and libraries
// mapped from files count in each); and the page's own measure of its
// memory (measureUserAgentSpecificMemory, on an isolated page: JavaScript
// objects, WebAssembly memories at their length, DOM), at the end. Printed
// after the render and again at the end, the song's starts and sound
// included.
function descendants(root) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      parents.set(pid, /^PPid:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {}  // ended meanwhile
  }
  const found = [String(root)];
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents)
      if (found.includes(parent) && !found.includes(pid)) { found.push(pid); grew = true; }
  }
  return found;
}
async function pageMemory(when, measure) {
  const renderers = [];
  for (const pid of descendants(chromium.pid)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const kib = (field) => Number(new RegExp(`^${field}:\\s*(\\d+)`, 'm').exec(status)[1]);
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      renderers.push({ peak: kib('VmHWM') / 1024, anon: kib('RssAnon') / 1024, cpu: Number(stat[11]) + Number(stat[12]) });
    } catch {}
  }
  renderers.sort((x, y) => y.cpu - x.cpu);
  const [own, ...others] = renderers;
  // The measure answers after a garbage collection, which the test asks
  // for; right after the render it gave no answer within 60 s even so.
  const asked = !measure ? 'not asked' : evaluate(`(async () => { if (!performance.measureUserAgentSpecificMemory) return 'not available';
    const r = await Promise.race([performance.measureUserAgentSpecificMemory(), new Promise((f) => setTimeout(f, 60000))]);
    return r ? r.bytes : 'no answer in 60 s'; })()`).catch((e) => e.message);
  if (measure) {
    await sleep(500);
    await page('HeapProfiler.collectGarbage').catch(() => {});
  }
  const measured = await asked;
  console.log(`the page's memory ${when}: its renderer's peak resident ${own ? own.peak.toFixed(0) : '?'} MiB` +
              ` (anonymous now ${own ? own.anon.toFixed(0) : '?'}; the other renderers' smallest peak ` +
              `${others.length ? Math.min(...others.map((r) => r.peak)).toFixed(0) : '-'} MiB); ` +
              `measureUserAgentSpecificMemory ${typeof measured === 'number' ? `${(measured / 2 ** 20).toFixed(1)} MiB` : measured}`);
  return measured;
}
await pageMemory('after the render', false);

// --- a frame -----------------------------------------------------------------

// The golden summary: 40 columns of RGBA, rows 30-59 the final picture's
// block means from the top, rows 108-155 its three 40x16 crops.
function readPng(file) {
  const data = readFileSync(file);
  let at = 8, width = 0, height = 0;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at), type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) throw new Error(`${file}: not 8-bit RGBA`);
    } else if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4, pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0, b = y ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y ? pixels[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * stride + x] = (line[x] + predictor) & 255;
    }
  }
  return { width, height, pixels };
}

// The frame at music time t as the canvas shows it, RGBA rows from the
// bottom (base64), and the WebGL renderer's name.
const drawFrame = (time) => evaluate(`(() => { const f = intro.drawAt(${time});
    let s = ''; for (let i = 0; i < f.pixels.length; i += 8192) s += String.fromCharCode(...f.pixels.subarray(i, i + 8192));
    const gl = document.getElementById('show').getContext('webgl2');
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    return { width: f.width, height: f.height, pixels: btoa(s), renderer }; })()`);
const firstFrames = {};
for (const time of frameTimes) {
  const drawn = await drawFrame(time);
  firstFrames[time] = drawn.pixels;
  if (time === frameTimes[0]) console.log(`WebGL renderer: ${drawn.renderer}`);
  check(drawn.width === 800 && drawn.height === 600, `the canvas is 800x600 (${drawn.width}x${drawn.height})`);
  if (drawn.width === 800 && drawn.height === 600) {
    const frame = Buffer.from(drawn.pixels, 'base64');  // RGBA rows from the bottom
    // INTRO_PAGE_FRAME=PREFIX keeps each frame read back as PREFIX-TIME.rgba,
    // raw RGBA from the bottom row.
    if (process.env.INTRO_PAGE_FRAME) writeFileSync(`${process.env.INTRO_PAGE_FRAME}-${time}.rgba`, frame);
    const golden = readPng(join(goldenFolder, `t${time.toFixed(1).padStart(5, '0')}.png`));
    const at = (x, y, c) => frame[(y * 800 + x) * 4 + c];
    let largest = 0, beyond = 0, level = 0;
    for (let by = 0; by < 30; by++)
      for (let bx = 0; bx < 40; bx++)
        for (let c = 0; c < 3; c++) {
          let sum = 0;
          for (let y = 0; y < 20; y++) for (let x = 0; x < 20; x++) sum += at(bx * 20 + x, by * 20 + y, c);
          const mean = Math.floor((sum + 200) / 400);
          const expected = golden.pixels[((30 + 29 - by) * 40 + bx) * 4 + c];
          const difference = Math.abs(mean - expected);
          largest = Math.max(largest, difference);
          if (difference > 2) beyond++;
          level += mean;
        }
    const crops = [[380, 500], [200, 90], [300, 170]];
    let cropLargest = 0;
    crops.forEach(([cx, cy], k) => {
      for (let y = 0; y < 16; y++)
        for (let x = 0; x < 40; x++)
          for (let c = 0; c < 3; c++) {
            const expected = golden.pixels[((108 + k * 16 + 15 - y) * 40 + x) * 4 + c];
            cropLargest = Math.max(cropLargest, Math.abs(at(cx + x, cy + y, c) - expected));
          }
    });
    console.log(`the frame at ${time} s: block means ${beyond} of 3600 beyond 2 levels, largest difference ` +
                `${largest}; crops' largest difference ${cropLargest}; mean level ${(level / 3600).toFixed(1)}`);
    check(level / 3600 > 8, `the frame at ${time} s is not black`);
    check(largest <= blockLimits[time], `the frame's block means at ${time} s are within ${blockLimits[time]} levels of the golden summary`);
    check(cropLargest <= 2, `the frame's exact crops at ${time} s are within 2 levels of the golden summary`);
  }
}

// --- the clock ---------------------------------------------------------------

// A real click on Start: the gesture that lets the sound play; then the
// show under way, its sound past 0.2 s. Returns the page's clock
// (performance.now(), ms) just before the click.
async function start() {
  const button = await evaluate(`(() => { const r = document.getElementById('start').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2, now: performance.now() }; })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await page('Input.dispatchMouseEvent', { type, x: button.x, y: button.y, button: 'left', clickCount: 1 });
  await waitFor("intro.state.phase === 'running' && intro.state.frames > 0", 120, 'the first frame after Start');
  await waitFor("intro.clocks().audioState === 'running' && intro.clocks().heard > 0.2", 60, 'the sound under way');
  return button.now;
}
// Escape, and the Start button back.
async function escape() {
  for (const type of ['keyDown', 'keyUp'])
    await page('Input.dispatchKeyEvent', { type, key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
  await waitFor("intro.state.phase === 'ready' && !document.getElementById('panel').hidden", 120,
                'the Start button back after Escape');
}

await start();
// On shared memory the song is played where it lies, with no copy of it.
const way = await evaluate('intro.sound().way');
check(way === 'in place', `the song plays from the module's shared memory, not a copy (${way})`);
// Readings every 20 ms over about 0.6 s, each of the page's clocks and,
// just before and just after it in the same task, the position heard as
// the context reports it: its output timestamp's frame (contextTime),
// carried forward by the real time since that frame was at the output
// (performanceTime), and never past what the context has rendered; in
// seconds from the song's first sample. The page reads its clock between
// the two, however long the task is held up there.
const readings = await evaluate(`(async () => {
  const { context, startAt } = intro.sound();
  const heard = () => {
    const stamp = context.getOutputTimestamp(), now = performance.now();
    return Math.min(stamp.contextTime + (now - stamp.performanceTime) / 1000, context.currentTime) - startAt;
  };
  const read = () => {
    const before = heard(), r = intro.clocks();
    return { ...r, before, after: heard() };
  };
  const list = [read()];
  for (const until = performance.now() + 600; performance.now() < until;) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    list.push(read());
  }
  return list; })()`);
const ticksPerSecond = Math.fround(2048 / 60);  // synth/clock.cpp's tps
// The music time of a position heard (the clock's 8192-byte lead added,
// 5164 bytes a tick), and the position heard that a music time stands for.
const musicFor = (heard) => (Math.floor(heard * 44100) * 4 + 8192) / 5164 / ticksPerSecond;
const heardFor = (music) => (music * ticksPerSecond * 5164 - 8192) / 4 / 44100;
const a = readings[0], b = readings[readings.length - 1];
const real = (b.now - a.now) / 1000, advance = b.music - a.music;
const quantum = quantumFrames / b.sampleRate;
console.log(`the audio context: ${b.sampleRate} Hz, base latency ${b.baseLatency}, output latency ${b.outputLatency}`);
console.log(`over ${real.toFixed(3)} s the music time went from ${a.music.toFixed(4)} to ${b.music.toFixed(4)} s`);
check(Math.abs(advance - real) <= advanceLimit,
      `the music time advanced with the real time (${((advance - real) * 1000).toFixed(1)} ms off, at most ${advanceLimit * 1000})`);
const range = (values) => `${(Math.min(...values) * 1000).toFixed(1)} to ${(Math.max(...values) * 1000).toFixed(1)} ms`;
// The music time less the clock's lead, behind the context's rendered
// position, and off the positions the output timestamp gave around it.
const behind = readings.map((r) => r.rendered - heardFor(r.music));
const off = readings.map((r) => {
  const h = heardFor(r.music), low = Math.min(r.before, r.after), high = Math.max(r.before, r.after);
  return h < low ? h - low : h > high ? h - high : 0;
});
const stampBehind = readings.map((r) => r.rendered - r.before);
const apart = readings.map((r) => Math.abs(r.after - r.before));
console.log(`${readings.length} readings: the music time, less the lead, ${range(behind)} behind the rendered position ` +
            `and ${range(off)} off the output timestamp's positions around it (${range(apart)} apart), ` +
            `which are ${range(stampBehind)} behind the rendered one`);
check(behind.every((x) => x >= -aheadLimit && x <= behindLimit),
      `each reading is within ${aheadLimit * 1000} ms ahead and ${behindLimit * 1000} ms behind the context`);
check(off.every((x) => Math.abs(x) <= quantum),
      `each reading is the position heard by the output timestamp (within ${(quantum * 1000).toFixed(1)} ms, one render quantum)`);

// --- Escape ------------------------------------------------------------------

await escape().then(() => check(true, 'Escape ended the show, Start is back'), (e) => check(false, e.message));

// Start again, a dozen times: each plays the song from its beginning (the
// music time, less the lead, is no more than the time since the click),
// and the picture stays as it was, lettering included (each start once
// took the lettering's lists anew, and after ten there were none left).
const restarts = 12;
let ahead = -Infinity;
for (let i = 0; i < restarts; i++) {
  const clicked = await start();
  const r = await evaluate('intro.clocks()');
  ahead = Math.max(ahead, r.music - musicFor(0) - (r.now - clicked) / 1000);
  await escape();
}
check(ahead <= 0.05, `each of ${restarts} starts plays from the beginning (the music time at most ` +
                     `${(ahead * 1000).toFixed(0)} ms past the time since the click, less the lead)`);
for (const time of frameTimes) {
  const again = await drawFrame(time);
  check(again.pixels === firstFrames[time], `the frame at ${time} s after ${restarts} starts is the first one, byte for byte`);
}

// The page's own measure, once the song has played: the module's memory
// (90 MiB; 371 while it carried the straight render's areas) and the
// scripts' objects, not a copy of the song per start (95 MiB measured).
const measured = await pageMemory('after the starts', true);
if (typeof measured === 'number')
  check(measured <= 128 * 2 ** 20, `the page measures ${(measured / 2 ** 20).toFixed(1)} MiB, at most 128`);

if (failures && pageLog.length) console.log(`the page's console:\n  ${pageLog.slice(0, 20).join('\n  ')}`);
finish(failures ? 1 : 0, failures ? `${failures} checks failed` : 'all checks passed');
