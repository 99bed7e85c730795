// page_conditions_test.mjs - the browser edition's page where things go
// wrong or are slow, as a visitor meets them, in Chromium (WebGL2 on
// SwiftShader, a slow GPU) or Firefox ESR (on llvmpipe), through
// browser.mjs, with page_watch.js put into the page before its own scripts.
//
//   node page_conditions_test.mjs chromium|firefox PAGE-FOLDER SERVE.MJS
//
// Checks:
//   in step      after Start the picture is never more than two frames
//                behind the sound (each frame's music time against the music
//                clock when the GPU had drawn it, by fences of the test's
//                own), and the opening is on the canvas within a second of
//                the music's start
//   Escape       the sound stops at once (the level sent to the output,
//                tapped on its way), not when the GPU next finishes a frame
//   lost context a WebGL context lost and restored while the show runs: the
//                page says so meanwhile, the show goes on drawing after it,
//                and the frame at 100 s (lettering included) is the same
//                byte for byte as before the loss
//   hidden tab   with fullscreen asked for, another tab shown for a while
//                and then this one again: the show goes on in step
//   portrait     a 390x844 phone's window: the page laid out at its width,
//                Start on screen where a tap reaches it, the picture
//                letterboxed 16:9 in the middle
//   no sound     an audio context that never starts: the page says so and
//                the show runs on its own clock
//   one thread   a page served without cross-origin isolation says that
//                the song was rendered on one thread, and why
// Exits 0 when all pass, 1 when one fails, 77 (skip) with the reason when
// the browser is missing or gives the page no WebGL2.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser, servePage } from './browser.mjs';

const [kind, pageFolder, serveScript] = process.argv.slice(2);
if (!serveScript) {
  console.error('usage: node page_conditions_test.mjs chromium|firefox PAGE-FOLDER SERVE.MJS');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const watcher = readFileSync(join(here, 'page_watch.js'), 'utf8');
// The most a frame may be behind the sound, in frames (the time between it
// and the frame before it on screen), and the opening's delay.
const framesBehind = 2;
const openingDelay = 1;
// The sound after Escape: silent at the output within this, in ms.
const escapeSilence = 250;

const work = mkdtempSync(join(tmpdir(), 'page-conditions-'));
const servers = [];
let page = null, failures = 0;

async function finish(code, text) {
  if (text) console.log(text);
  if (failures && page?.log.length) console.log(`the page's console:\n  ${page.log.slice(0, 20).join('\n  ')}`);
  if (page) await page.close().catch(() => page.kill());
  for (const server of servers) server.end();
  rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  process.exit(code);
}
for (const event of ['uncaughtException', 'unhandledRejection'])
  process.on(event, (error) => finish(1, `FAIL: ${error?.message ?? error}`));
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's folder served, cross-origin isolated or not; its address.
async function serve(isolated) {
  const server = await servePage(serveScript, pageFolder, { isolated });
  servers.push(server);
  return server.address;
}

try {
  page = await openBrowser(kind, { work, onExit: (text) => finish(1, `FAIL: ${text}`) });
} catch (error) {
  if (error.skip) finish(77, `SKIP: ${error.message}`);
  throw error;
}
console.log(`browser: ${page.describe()}`);
await page.preload(watcher);

// The page loaded and its song rendered; skips where there is no WebGL2.
async function load(address, query = '') {
  await page.goto(address + query);
  const phase = await page.waitFor("globalThis.intro && ['ready', 'failed'].includes(intro.state.phase) && intro.state.phase",
                                   400, 'the page ready');
  if (phase === 'failed') {
    const message = await page.evaluate('intro.state.message');
    if (/WebGL2/.test(message)) finish(77, `SKIP: the page: ${message}`);
    finish(1, `FAIL: the page failed: ${message}`);
  }
}
// A real click on what `selector` finds, where a visitor would click it.
async function clickOn(selector) {
  const at = await page.evaluate(`(() => { const r = document.querySelector('${selector}').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  await page.click(at.x, at.y);
}
// Start, with or without the fullscreen box ticked, and the first frame of
// the show drawn.
async function start(fullscreen) {
  await page.evaluate(`document.getElementById('fullscreen').checked = ${fullscreen}`);
  await page.evaluate('frameLag.reset()');
  await clickOn('#start');
  await page.waitFor("intro.state.phase === 'running' && intro.state.frames > 0", 180, 'the first frame after Start');
}
async function escape() {
  await page.key('Escape');
  await page.waitFor("intro.state.phase === 'ready'", 120, 'the show ended by Escape');
}
const visibleText = () => page.evaluate('document.body.innerText');
// A checksum of the frame at music time t as the page's test hook draws it.
const frameSum = (t) => page.evaluate(`(() => { const f = intro.drawAt(${t}); let h = 0;
  for (let i = 0; i < f.pixels.length; i++) h = (Math.imul(h, 31) + f.pixels[i]) | 0; return [f.width, f.height, h]; })()`);

// Frames after the start, as the GPU finished them: each no further behind
// the sound than `framesBehind` times the time since the one before it.
function judgeLag(frames, what) {
  const shown = frames.filter((f) => f.shows > 0);
  const lines = [], late = [];
  // From the second: the first has no frame before it in the list.
  for (let i = 1; i < frames.length; i++) {
    const f = frames[i];
    if (f.shows === 0) continue;  // a picture before the music
    const behind = f.done - f.shows, apart = f.done - frames[i - 1].done;
    lines.push(`${f.shows.toFixed(2)}: ${behind.toFixed(2)} s behind, ${apart.toFixed(2)} s after the one before`);
    if (behind > framesBehind * apart) late.push(f.shows.toFixed(2));
  }
  console.log(`${what}: ${shown.length} frames drawn\n  ${lines.slice(0, 12).join('\n  ')}`);
  check(lines.length >= 1 && late.length === 0,
        `${what}: each frame at most ${framesBehind} frames behind the sound (late: ${late.join(', ') || 'none'})`);
}

// --- isolated: in step, Escape, a lost context, a hidden tab, portrait ------

const isolated = await serve(true);
await page.viewport(800, 600);
await load(isolated);
const before100 = await frameSum(100);

// In step: frames over some 20 s of music, at least four of them.
await start(false);
await page.waitFor('intro.clocks().music > 20 && frameLag.frames.filter((f) => f.shows > 0).length >= 4', 300,
                   'four frames and 20 s of music');
const frames = await page.evaluate('frameLag.frames');
const opening = frames[0];
console.log(`the first picture after Start: music time ${opening.shows.toFixed(2)} s, ` +
            `drawn at ${opening.done.toFixed(2)} s of music (0: before the music started)`);
check(opening.done <= openingDelay, `a picture of the opening within ${openingDelay} s of the music's start`);
judgeLag(frames, 'after Start');

// Escape while a frame is on the GPU: the time until the output is silent.
await page.evaluate('window.__escapeAt = performance.now()');
await page.key('Escape');
const silentAfter = await page.evaluate(`(async () => {
  for (;;) {
    if (soundTap.level() === 0) return performance.now() - window.__escapeAt;
    if (performance.now() - window.__escapeAt > 30000) return null;
    await new Promise((resolve) => setTimeout(resolve, 5));
  } })()`);
console.log(`Escape: the output silent ${silentAfter === null ? 'not within 30 s' : `after ${silentAfter.toFixed(0)} ms`}`);
check(silentAfter !== null && silentAfter <= escapeSilence, `Escape silences the sound within ${escapeSilence} ms`);
await page.waitFor("intro.state.phase === 'ready'", 120, 'Start back after Escape');

// A lost context while the show runs, then restored.
await start(false);
await page.evaluate("(() => { globalThis.__lose = document.getElementById('show').getContext('webgl2').getExtension('WEBGL_lose_context'); __lose.loseContext(); })()");
await sleep(1000);
const lostText = await visibleText();
check(/picture was lost/i.test(lostText), `while the context is lost, the page says so ("${lostText.trim().split('\n').pop()}")`);
const framesAtRestore = await page.evaluate('intro.state.frames');
await page.evaluate('__lose.restoreContext()');
const restored = await page.waitFor(`intro.state.frames >= ${framesAtRestore} + 2 && !document.getElementById('show')
  .getContext('webgl2').isContextLost() && intro.state`, 180, 'two frames after the restore')
  .catch((error) => { console.log(error.message); return null; });
check(restored && restored.phase === 'running', 'the show goes on drawing after the context came back');
await escape();
check(JSON.stringify(await frameSum(100)) === JSON.stringify(before100),
      'the frame at 100 s after the restore is the one before the loss, byte for byte');

// Another tab shown while the show runs in fullscreen, then this one again.
await start(true);
await page.hide();
await sleep(3000);
await page.show();
await page.evaluate('frameLag.reset()');
const back = await page.waitFor("intro.state.phase !== 'running' ? intro.state.phase : frameLag.frames.filter((f) => f.shows > 0).length >= 2 && 'running'",
                                180, 'two frames after coming back').catch(() => 'no frames');
check(back === 'running', `after another tab was shown, the show goes on (${back})`);
if (back === 'running') judgeLag(await page.evaluate('frameLag.frames'), 'after coming back');
if (await page.evaluate("intro.state.phase === 'running'")) await escape();

// A phone held upright.
if (kind === 'chromium') {
  await page.viewport(390, 844, { mobile: true });
  await sleep(500);
  const layout = await page.evaluate(`(() => { const r = document.getElementById('start').getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return { width: innerWidth, height: innerHeight, left: r.left, top: r.top, right: r.right, bottom: r.bottom, hit: hit && hit.id }; })()`);
  console.log(`portrait: laid out ${layout.width}x${layout.height}, Start at (${layout.left.toFixed(0)}, ${layout.top.toFixed(0)})`);
  check(layout.width === 390, `portrait: the page is laid out at the phone's width (${layout.width})`);
  check(layout.hit === 'start' && layout.left >= 0 && layout.top >= 0 && layout.right <= 390 && layout.bottom <= 844,
        'portrait: Start is on screen and a tap on it reaches it');
  const rows = await page.evaluate(`(() => { const f = intro.drawAt(35), lit = [];
    for (let y = 0; y < f.height; y++) { let s = 0;
      for (let x = 0; x < f.width; x++) s += f.pixels[(y * f.width + x) * 4] + f.pixels[(y * f.width + x) * 4 + 1] + f.pixels[(y * f.width + x) * 4 + 2];
      if (s > 0) lit.push(y); }
    return { width: f.width, height: f.height, first: lit[0], last: lit[lit.length - 1], count: lit.length }; })()`);
  const band = Math.round((rows.width * 9) / 16), top = Math.floor((rows.height - band) / 2);
  console.log(`portrait: the canvas ${rows.width}x${rows.height}, lit rows ${rows.first} to ${rows.last} (${rows.count})`);
  check(rows.width === 390 && rows.height === 844 && Math.abs(rows.first - top) <= 1 && Math.abs(rows.last - (top + band - 1)) <= 1,
        `portrait: the picture is the 390x${band} band in the middle, black above and below`);
  await page.viewport(800, 600);
}

// --- not isolated, and no sound output ---------------------------------------

const plain = await serve(false);
await load(plain, '?silent-output');
const status = await visibleText();
check(/one thread/.test(status) && /isolated/.test(status),
      `not isolated: the page says the song was rendered on one thread, and why ("${status.trim().split('\n')[0]}")`);
await start(false);
const clock = await page.waitFor("intro.clocks().music > 3 && intro.clocks()", 120, 'the show running without sound')
  .catch(() => null);
const quiet = await visibleText();
check(/no sound/i.test(quiet), `an audio output that does not start is said on the page ("${quiet.trim().split('\n').pop()}")`);
check(clock && clock.audioState !== 'running', `the show runs on its own clock meanwhile (music time ${clock?.music.toFixed(2)} s)`);

finish(failures ? 1 : 0, failures ? `${failures} checks failed` : 'all checks passed');
