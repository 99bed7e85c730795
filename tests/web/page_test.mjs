// page_test.mjs - the browser edition's page in a browser, served by
// web/serve.mjs with the headers of cross-origin isolation on a free
// localhost port, and driven through browser.mjs: headless Chromium (WebGL2
// on SwiftShader) or Firefox ESR on a virtual X server (WebGL2 on Mesa's
// llvmpipe, its sound to a private PulseAudio server).
//
//   node page_test.mjs chromium|firefox PAGE-FOLDER SERVE.MJS GOLDEN-FOLDER
//
// Checks, as a visitor would get them, the same in both browsers:
//   song    the page rendered the song with workers on shared memory, and
//           MusBuf's hash is the song's
//   frame   the frames at 35 and 100 s, drawn on the 800x600 canvas by the
//           page's test hook and read back, against those times' golden
//           summaries: the 20x20-block means within the browser's WebGL2's
//           precision
//   clock   after a real click on Start, the music clock advances with
//           the real time, each reading, less the clock's lead, is the
//           position heard by the audio context's output timestamp, and
//           none is ahead of what the output can have played
//   escape  Escape ends the show and brings the Start button back, and a
//           dozen more starts play from the beginning and draw as before
//   memory  the song plays from the module's shared memory, not a copy;
//           the page's own measure of its memory, at the end, is at most
//           128 MiB; printed after the render and at the end beside its
//           renderer process's peak resident size
// Exits 0 when all pass, 1 when one fails, 77 (skip) with the reason when
// the browser (or for Firefox its X server or sound server) is missing or
// gives the page no WebGL2. Prints how long each step took.
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { openBrowser, servePage } from './browser.mjs';

const [browserName, pageFolder, serveScript, goldenFolder] = process.argv.slice(2);
if (!goldenFolder || !['chromium', 'firefox'].includes(browserName)) {
  console.error('usage: node page_test.mjs chromium|firefox PAGE-FOLDER SERVE.MJS GOLDEN-FOLDER');
  process.exit(2);
}
const songHash = 'b59a1752514ce72b';
// The landscape alone, and the greetings over it.
const frameTimes = [35, 100];
// The block means against the golden summaries, per browser and music
// time, and the exact crops' largest difference. The landscape alone within
// the golden frames' own 2 levels in both (the program weighs its texels and
// rounds its products itself; 1 measured on SwiftShader, 0 on llvmpipe).
// With the greetings over it: in Chromium within 24, since their glyph
// triangles come from the glyph table and SwiftShader rasterises their edges
// by rules of its own (23 measured, in the greeting band alone); in Firefox,
// on llvmpipe as the golden frames were drawn, within the golden frames' 2
// (0 measured). The exact crops within 2 at both (1 measured on
// SwiftShader, 0 on llvmpipe).
const blockLimits = { chromium: { 35: 2, 100: 24 }, firefox: { 35: 2, 100: 2 } }[browserName];
const cropLimit = 2;
// The clock over at least 0.6 s of real time: the music time's advance within
// 30 ms of the real time's, and the music time at most 50 ms ahead of and
// 250 ms behind the audio context's rendered position (the lead of 8192
// bytes and the output's latency lie between). Each reading, less the lead,
// is the position heard by the context's own output timestamp to within
// one render quantum (128 frames): a clock that took a latency off that
// timestamp would be the latency behind it. And none is ahead of what the
// output can have played: the rendered position less the output's latency
// (outputLatency), give or take 10 ms for the rendered position moving in
// whole blocks of the output's callback (Chromium's fallback output here:
// 71 to 93 ms behind with a latency of 72 ms).
const advanceLimit = 0.03;
const aheadLimit = 0.05, behindLimit = 0.25;
const quantumFrames = 128;
const latencySlack = 0.01;

const work = mkdtempSync(join(tmpdir(), 'page-test-'));
let server = null;
let page = null;      // the browser, once open
let failures = 0;
const began = Date.now();
const elapsed = () => (Date.now() - began) / 1000;
const steps = [];     // [what, seconds] of each step, printed at the end
let stepStart = 0;
function step(what) {
  steps.push([what, elapsed() - stepStart]);
  stepStart = elapsed();
}

function finish(code, text) {
  if (text) console.log(text);
  // The browser and each helper lead a process group of their own, ended
  // whole, so that none writes into its profile while the folder is removed.
  page?.kill();
  server?.end();
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.log(`the scratch folder ${work} stays: ${error.message}`);
  }
  process.exit(code);
}
const skip = (reason) => finish(77, `SKIP: ${reason}`);
// A step that throws (a wait run out, the protocol refusing) fails the
// test, with the server and the browser ended.
for (const event of ['uncaughtException', 'unhandledRejection'])
  process.on(event, (error) => finish(1, `FAIL: ${error?.message ?? error}`));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

// --- the server and the browser ----------------------------------------------

server = await servePage(serveScript, pageFolder);
const address = server.address;

// A browser that could not start here is a skip; one that ends once it has
// answered fails the test.
try {
  page = await openBrowser(browserName, { work, onExit: (text) => finish(1, `FAIL: ${text}`) });
} catch (error) {
  if (error.skip) skip(error.message);
  throw error;
}
console.log(`the browser: ${page.describe()}`);
step('the browser started');
await page.viewport(800, 600);
await page.goto(address);

// --- the song ----------------------------------------------------------------

const phase = await page.waitFor("globalThis.intro && ['ready', 'failed'].includes(intro.state.phase) && intro.state.phase",
                                 400, 'the page ready');
const state = await page.evaluate('intro.state');
step('the page loaded and rendered the song');
if (phase === 'failed') {
  if (/WebGL2/.test(state.message)) skip(`the page: ${state.message}`);
  finish(1, `FAIL: the page failed: ${state.message}`);
}
const cores = await page.evaluate('navigator.hardwareConcurrency');
console.log(`the song rendered in ${state.renderSeconds.toFixed(2)} s on ${state.workers} workers` +
            ` (cross-origin isolated: ${state.isolated}; the browser offers ${cores} cores)`);
check(state.isolated, 'the page is cross-origin isolated');
check(state.workers === Math.max(1, cores), `the song was rendered on a worker per core the browser offers (${state.workers})`);
check(state.hash === songHash, `the song's hash ${state.hash} is ${songHash}`);

// --- the page's memory --------------------------------------------------------

// What the page holds: the peak resident size (VmHWM) of the browser's
// renderer (Chromium) or content process (Firefox) that runs it, the one of the most processor time (the song's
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
  for (const pid of descendants(page.pid)) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!command.includes('--type=renderer') && !command.includes('-contentproc')) continue;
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
  const asked = !measure ? 'not asked' : page.evaluate(`(async () => { if (!performance.measureUserAgentSpecificMemory) return 'not available';
    const r = await Promise.race([performance.measureUserAgentSpecificMemory(), new Promise((f) => setTimeout(f, 60000))]);
    return r ? r.bytes : 'no answer in 60 s'; })()`).catch((e) => e.message);
  if (measure) {
    await sleep(500);
    await page.collectGarbage().catch(() => {});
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
const drawFrame = (time) => page.evaluate(`(() => { const f = intro.drawAt(${time});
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
    check(cropLargest <= cropLimit, `the frame's exact crops at ${time} s are within ${cropLimit} levels of the golden summary`);
  }
}

step('the frames at 35 and 100 s');

// --- the clock ---------------------------------------------------------------

// A real click on Start: the gesture that lets the sound play; then the
// show under way, its sound past 0.2 s. Returns the page's clock
// (performance.now(), ms) just before the click.
async function start() {
  const button = await page.evaluate(`(() => { const r = document.getElementById('start').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2, now: performance.now() }; })()`);
  await page.click(button.x, button.y);
  await page.waitFor("intro.state.phase === 'running' && intro.state.frames > 0", 120, 'the first frame after Start');
  await page.waitFor("intro.clocks().audioState === 'running' && intro.clocks().heard > 0.2", 60, 'the sound under way');
  return button.now;
}
// Escape, and the Start button back.
async function escape() {
  await page.key('Escape');
  await page.waitFor("intro.state.phase === 'ready' && !document.getElementById('panel').hidden", 120,
                     'the Start button back after Escape');
}

await start();
// On shared memory the song is played where it lies, with no copy of it.
const way = await page.evaluate('intro.sound().way');
check(way === 'in place', `the song plays from the module's shared memory, not a copy (${way})`);
// Readings every 20 ms over at least 0.6 s and four readings (on a busy
// machine a frame on llvmpipe holds the page's thread for 0.3 to 2.7 s), each of the
// page's clocks and, just before and just after it in the same task, the
// position heard as the context reports it: its output timestamp's frame
// (contextTime), carried forward by the real time since that frame was at
// the output (performanceTime), and never past what the context has
// rendered, or what it has rendered less the output's latency (the output
// cannot have played that yet; Firefox's timestamps run to the rendered
// position); in seconds from the song's first sample. The page reads its
// clock between the two, however long the task is held up there.
const takeReadings = () => page.evaluate(`(async () => {
  const { context, startAt } = intro.sound();
  const heard = (latency) => {
    const stamp = context.getOutputTimestamp(), now = performance.now();
    return Math.min(stamp.contextTime + (now - stamp.performanceTime) / 1000, context.currentTime - latency) - startAt;
  };
  const read = () => {
    const latency = context.outputLatency || 0;
    const before = [heard(0), heard(latency)], r = intro.clocks();
    const after = [heard(0), heard(latency)];
    return { ...r, before: before[0], after: after[0], low: Math.min(...before, ...after), high: Math.max(...before, ...after) };
  };
  const list = [read()];
  for (const until = performance.now() + 600; performance.now() < until || list.length < 4;) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    list.push(read());
  }
  return list; })()`);
const ticksPerSecond = Math.fround(2048 / 60);  // synth/clock.cpp's tps
// The music time of a position heard (the clock's 8192-byte lead added,
// 5164 bytes a tick), and the position heard that a music time stands for.
const musicFor = (heard) => (Math.floor(heard * 44100) * 4 + 8192) / 5164 / ticksPerSecond;
const heardFor = (music) => (music * ticksPerSecond * 5164 - 8192) / 4 / 44100;
const range = (values) => `${(Math.min(...values) * 1000).toFixed(1)} to ${(Math.max(...values) * 1000).toFixed(1)} ms`;
// The music time follows the context's position as the page sees it, so
// it keeps the real time only where that position does. In Firefox on a
// busy machine it does not always: seen from the page, the context's time
// fell 1.19 s behind the real time and caught up 1.6 s later while
// llvmpipe's frames held the page's thread, and lost 50 ms for good over
// 45 s (the output underrunning). A window of readings in which the
// rendered position did not keep the real time within the same limit says
// so and another is taken, up to five; the clock's other checks hold in
// every window.
const readings = [];
let kept = null;
for (let tries = 1; tries <= 5 && !kept; tries++) {
  const list = await takeReadings();
  readings.push(...list);
  const a = list[0], b = list[list.length - 1];
  const real = (b.now - a.now) / 1000, rendered = b.rendered - a.rendered;
  if (Math.abs(rendered - real) <= advanceLimit) kept = { a, b, real };
  else console.log(`over ${real.toFixed(3)} s the audio context rendered ${rendered.toFixed(3)} s: as the page saw it, did ` +
                   `not keep the real time (window ${tries} of at most 5)`);
}
const b = readings[readings.length - 1];
const quantum = quantumFrames / b.sampleRate;
console.log(`the audio context: ${b.sampleRate} Hz, base latency ${b.baseLatency}, output latency ${b.outputLatency}`);
if (kept) {
  const { a, b, real } = kept, advance = b.music - a.music;
  console.log(`over ${real.toFixed(3)} s the music time went from ${a.music.toFixed(4)} to ${b.music.toFixed(4)} s`);
  check(Math.abs(advance - real) <= advanceLimit,
        `the music time advanced with the real time (${((advance - real) * 1000).toFixed(1)} ms off, at most ${advanceLimit * 1000})`);
} else check(false, 'the audio context\'s rendered position kept the real time in one of 5 windows of readings');
// The music time less the clock's lead, behind the context's rendered
// position, and off the positions the output timestamp gave around it.
const behind = readings.map((r) => r.rendered - heardFor(r.music));
const off = readings.map((r) => {
  const h = heardFor(r.music);
  return h < r.low ? h - r.low : h > r.high ? h - r.high : 0;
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
// Sound the context rendered reaches the ear the output's latency later:
// a clock less far behind than that runs ahead of what is heard.
const latency = b.outputLatency;
if (latency > 0)
  check(behind.every((x) => x >= latency - latencySlack),
        `no reading is ahead of what the output can have played: each at least the output latency ` +
        `(${(latency * 1000).toFixed(1)} ms) less ${latencySlack * 1000} behind the rendered position`);
else console.log('the audio context gives no output latency: what the output has played is not checked');
step('the first start and the clock');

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
  const r = await page.evaluate('intro.clocks()');
  ahead = Math.max(ahead, r.music - musicFor(0) - (r.now - clicked) / 1000);
  await escape();
}
check(ahead <= 0.05, `each of ${restarts} starts plays from the beginning (the music time at most ` +
                     `${(ahead * 1000).toFixed(0)} ms past the time since the click, less the lead)`);
for (const time of frameTimes) {
  const again = await drawFrame(time);
  check(again.pixels === firstFrames[time], `the frame at ${time} s after ${restarts} starts is the first one, byte for byte`);
}
step(`Escape, ${restarts} more starts and the frames again`);

// The page's own measure, once the song has played: the module's memory
// (90 MiB; 371 while it carried the straight render's areas) and the
// scripts' objects, not a copy of the song per start (95 MiB measured).
const measured = await pageMemory('after the starts', true);
if (typeof measured === 'number')
  check(measured <= 128 * 2 ** 20, `the page measures ${(measured / 2 ** 20).toFixed(1)} MiB, at most 128`);

if (failures && page.log.length) console.log(`the page's console:\n  ${page.log.slice(0, 20).join('\n  ')}`);
await page.close();
page = null;
step('the browser ended');
console.log(`${browserName}'s steps: ${steps.map(([what, seconds]) => `${what} ${seconds.toFixed(1)} s`).join(', ')}; ` +
            `${elapsed().toFixed(1)} s in all`);
finish(failures ? 1 : 0, failures ? `${failures} checks failed` : 'all checks passed');
