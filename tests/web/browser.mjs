// browser.mjs - one interface to a browser for the page tests, whichever
// browser it is:
//   chromium  Debian's Chromium, headless, WebGL2 on SwiftShader, driven
//             through the DevTools protocol over a pipe
//   firefox   Firefox ESR in a fresh profile on a virtual X server of its own
//             (WebGL2 on Mesa's llvmpipe), playing to a private PulseAudio
//             server's null sink, driven through WebDriver BiDi
//
//   const page = await openBrowser('firefox', { work: SCRATCH-FOLDER, onExit, prefs });
//   await page.viewport(800, 600);          // the page's layout size, CSS pixels
//   await page.viewport(390, 844, { mobile: true });  // a phone's (Chromium only)
//   await page.preload(source);             // a script run in every page loaded after, before its own
//   await page.hide(); await page.show();   // another tab shown over the page, then the page again
//   await page.collectGarbage();            // the page's garbage collected (Chromium only)
//   page.pid                                // the browser's process
//
//   const server = await servePage(SERVE.MJS, FOLDER, { isolated });  // server.address, server.end()
//   await page.goto(url);
//   await page.evaluate('expression');      // its value, awaited, as JSON
//   await page.waitFor('expression', seconds, 'what');  // its first truthy value
//   await page.click(x, y);                 // a real mouse click: a user gesture
//   await page.key('Escape');               // pressed and released
//   page.log                                // the page's console, each message once
//   page.describe()                         // the browser's name and version
//   await page.close();                     // the browser and its helpers ended
//   page.kill();                            // the same, at once and synchronously
//
// openBrowser throws an error with `skip` set where the browser or a
// program it needs is missing, or the browser ends or stays silent before
// answering its protocol. onExit(text) is called when the browser ends on
// its own once it has answered: a failure of the test. prefs are Firefox
// preferences over the profile's own (Chromium takes none).
//
// Every process started here leads a process group of its own, which is
// ended whole: the browsers' content, GPU and utility processes end with
// them, and none writes into its profile while the scratch folder is
// removed.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { connectWebSocket } from './websocket.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const skipError = (reason) => Object.assign(new Error(reason), { skip: true });
const onPath = (name) => spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();

// Processes started for one browser, ended together.
function processGroup() {
  const children = [];
  return {
    start(command, args, options) {
      const child = spawn(command, args, { ...options, detached: true });
      child.on('error', () => {});
      children.push(child);
      return child;
    },
    // SIGKILL to each group, the browser's first.
    kill() {
      for (const child of children) {
        child.removeAllListeners('exit');
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          child.kill('SIGKILL');
        }
      }
    },
    // Each group asked to end (SIGTERM), then killed after `seconds`.
    async end(seconds) {
      const left = children.filter((c) => c.exitCode === null && c.signalCode === null);
      const exits = left.map((c) => new Promise((resolve) => c.once('exit', resolve)));
      for (const child of left) try { process.kill(-child.pid, 'SIGTERM'); } catch {}
      await Promise.race([Promise.all(exits), sleep(seconds * 1000)]);
      this.kill();
    },
  };
}

// The last few lines a browser wrote on stderr, without the messages it
// gives on every start here (no session bus, no sandbox, fonts, ...).
const lastWords = (text) => text.split('\n').filter((l) => l.trim() && !/dbus|Fontconfig|sandbox|zygote|ATTENTION|^\s*$/i.test(l))
  .slice(-3).join(' | ');

// The part common to both: waitFor on evaluate, the console kept once per
// message, the browser's end watched.
function makePage(name, group, browser, backend) {
  let closing = false, answered = false;
  let stderr = '';
  browser.stderr.setEncoding('utf8');
  browser.stderr.on('data', (text) => { stderr += text; if (stderr.length > 65536) stderr = stderr.slice(-32768); });
  const page = {
    name,
    pid: browser.pid,
    log: [],
    version: '',
    stderr: () => stderr,
    describe: () => `${name} ${page.version}`,
    answered() { answered = true; },
    logged(text) { if (!page.log.includes(text)) page.log.push(text); },
    ...backend,
    // A call that the browser leaves unanswered ends the wait too, 30 s
    // after its deadline, saying so with what the browser last wrote: a
    // page whose script hangs fails here rather than at the test's time-out.
    async waitFor(expression, seconds, what) {
      const until = Date.now() + seconds * 1000;
      for (;;) {
        const grace = Math.max(until - Date.now(), 0) + 30000;
        const silent = {};
        let timer;
        const value = await Promise.race([page.evaluate(expression).catch(() => undefined),
                                          new Promise((resolve) => { timer = setTimeout(() => resolve(silent), grace); })]);
        clearTimeout(timer);
        if (value === silent)
          throw new Error(`${what} not within ${seconds} s: ${name} answered no call for ${Math.round(grace / 1000)} s ` +
                          `(it last wrote: ${lastWords(stderr) || 'nothing'})`);
        if (value) return value;
        if (Date.now() > until) throw new Error(`${what} not within ${seconds} s`);
        await sleep(200);
      }
    },
    async close() {
      closing = true;
      // The browser asked to quit, a few seconds given, then its group and
      // the helpers ended.
      const exited = new Promise((resolve) => browser.once('exit', resolve));
      await Promise.race([backend.quit().catch(() => {}), sleep(5000)]);
      await Promise.race([exited, sleep(10000)]);
      await group.end(5);
    },
    kill() { closing = true; group.kill(); },
  };
  page.ended = new Promise((resolve) => browser.once('exit', (code, signal) => {
    if (closing) return;
    const text = `${name} ended (${signal || `status ${code}`}) before the test was done: ${lastWords(stderr)}`;
    resolve(text);
    if (answered) page.onExit?.(text);
  }));
  return page;
}

// --- Chromium: the DevTools protocol over a pipe -------------------------------

async function openChromium(work) {
  const executable = process.env.CHROMIUM || '/usr/bin/chromium';
  if (!existsSync(executable)) throw skipError(`no Chromium at ${executable} (Debian package chromium)`);
  const group = processGroup();
  // Its own profile, so that runs side by side share none; no sandbox, which
  // refuses to start as root; no GPU watchdog, which takes a long draw on a
  // busy machine for a hung GPU; WebGL2 on SwiftShader.
  const chromium = group.start(executable, [
    '--headless=new', '--no-sandbox', `--user-data-dir=${join(work, 'chromium-profile')}`, '--remote-debugging-pipe',
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-watchdog', '--window-size=800,600',
    '--no-first-run', '--no-default-browser-check', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });

  const pending = new Map();
  let nextId = 1, received = '', sessionId, pageTab, otherTab;
  let page;
  chromium.stdio[4].setEncoding('utf8');
  chromium.stdio[4].on('data', (text) => {
    received += text;
    for (let end; (end = received.indexOf('\0')) >= 0;) {
      const message = JSON.parse(received.slice(0, end));
      received = received.slice(end + 1);
      if (message.method === 'Runtime.consoleAPICalled' || message.method === 'Log.entryAdded')
        page.logged(message.params.entry?.text ?? message.params.args.map((a) => a.value ?? a.description).join(' '));
      const waiting = pending.get(message.id);
      if (!waiting) continue;
      pending.delete(message.id);
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
    }
  });
  const send = (method, params = {}, session) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, method });
    chromium.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId: session })}\0`);
  });
  const tab = (method, params) => send(method, params, sessionId);
  const keys = { Escape: { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 } };

  page = makePage('Chromium', group, chromium, {
    async goto(url) { await tab('Page.navigate', { url }); },
    async evaluate(expression) {
      const r = await tab('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
      return r.result.value;
    },
    async click(x, y) {
      for (const type of ['mousePressed', 'mouseReleased'])
        await tab('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    },
    async key(name) {
      if (!keys[name]) throw new Error(`no key ${name}`);
      for (const type of ['keyDown', 'keyUp']) await tab('Input.dispatchKeyEvent', { type, ...keys[name] });
    },
    async viewport(width, height, { mobile = false } = {}) {
      await tab('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile });
    },
    async preload(source) {
      await tab('Page.enable');
      await tab('Page.addScriptToEvaluateOnNewDocument', { source });
    },
    async hide() {
      ({ targetId: otherTab } = await send('Target.createTarget', { url: 'about:blank' }));
      await send('Target.activateTarget', { targetId: otherTab });
    },
    async show() {
      await send('Target.activateTarget', { targetId: pageTab });
      await send('Target.closeTarget', { targetId: otherTab });
    },
    async collectGarbage() { await tab('HeapProfiler.collectGarbage'); },
    quit: () => send('Browser.close'),
  });
  // Chromium that never answers its protocol could not run here.
  const started = (async () => {
    pageTab = (await send('Target.createTarget', { url: 'about:blank' })).targetId;
    ({ sessionId } = await send('Target.attachToTarget', { targetId: pageTab, flatten: true }));
    page.version = (await send('Browser.getVersion')).product;
    await tab('Runtime.enable');
    await tab('Log.enable');
  })();
  const ended = await Promise.race([started.then(() => null, (e) => e.message), page.ended,
                                    sleep(120000).then(() => 'no answer in 120 s')]);
  if (ended) { group.kill(); throw skipError(`Chromium could not start here: ${ended}`); }
  page.answered();
  return page;
}

// --- Firefox: WebDriver BiDi, on Xvfb, with PulseAudio ------------------------

// A fresh profile: WebGL on whatever renderer (llvmpipe here), its real
// name given to the page; no first-run, default-browser or welcome pages;
// no updates, reports or lists fetched; no slow-script stop; fullscreen at
// once, without its transition and warning; a page's sound allowed once
// the user has clicked (and not before: the page's Start is that click).
const firefoxPrefs = {
  'webgl.force-enabled': true,
  'webgl.disabled': false,
  'webgl.sanitize-unmasked-renderer': false,
  'webgl.enable-debug-renderer-info': true,
  'dom.max_script_run_time': 0,
  'dom.max_chrome_script_run_time': 0,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.startup.page': 0,
  'startup.homepage_welcome_url': '',
  'startup.homepage_welcome_url.additional': '',
  'browser.aboutwelcome.enabled': false,
  'browser.newtabpage.enabled': false,
  'browser.sessionstore.resume_from_crash': false,
  'toolkit.startup.max_resumed_crashes': -1,
  'app.update.auto': false,
  'app.update.enabled': false,
  'app.normandy.enabled': false,
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'browser.search.update': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.safebrowsing.update.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'media.gmp-manager.updateEnabled': false,
  'full-screen-api.transition-duration.enter': '0 0',
  'full-screen-api.transition-duration.leave': '0 0',
  'full-screen-api.warning.timeout': 0,
  'full-screen-api.warning.delay': -1,
  'media.autoplay.default': 1,
  'media.autoplay.blocking_policy': 0,
};

// Xvfb on a free display; resolves to the display's name.
async function startXvfb(group) {
  const xvfb = group.start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
                           { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  xvfb.stderr.setEncoding('utf8');
  xvfb.stderr.on('data', (text) => { said += text; });
  const display = await Promise.race([
    new Promise((resolve) => {
      let text = '';
      xvfb.stdio[3].setEncoding('utf8');
      xvfb.stdio[3].on('data', (chunk) => { text += chunk; if (text.includes('\n')) resolve(`:${text.trim()}`); });
    }),
    new Promise((resolve) => xvfb.once('exit', () => resolve(null))),
    sleep(30000).then(() => null),
  ]);
  if (!display) throw new Error(`Xvfb did not start: ${said.trim().split('\n').slice(-2).join(' | ')}`);
  return display;
}

// A PulseAudio server on a socket in `work` whose default output is a null
// sink at the page's 44.1 kHz, stereo, played on the server's clock as a
// sound card would. Resolves to the server's address once it answers.
async function startPulse(group, work, env) {
  const socket = join(work, 'pulse.sock');
  writeFileSync(join(work, 'pulse.pa'), [
    `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    'load-module module-null-sink sink_name=page_test rate=44100 channels=2 format=s16le',
    'set-default-sink page_test', ''].join('\n'));
  const pulse = group.start('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disable-shm=yes',
                                           '--use-pid-file=no', '-F', join(work, 'pulse.pa')],
                            { stdio: ['ignore', 'ignore', 'pipe'], env });
  let said = '';
  pulse.stderr.setEncoding('utf8');
  pulse.stderr.on('data', (text) => { said += text; });
  for (let i = 0; i < 300 && pulse.exitCode === null; i++) {
    const answers = await new Promise((resolve) => {
      const probe = connect(socket);
      probe.once('connect', () => { probe.destroy(); resolve(true); });
      probe.once('error', () => resolve(false));
    });
    if (answers) return `unix:${socket}`;
    await sleep(100);
  }
  throw new Error(`PulseAudio did not start: ${said.trim().split('\n').filter((l) => !/^W:/.test(l)).slice(-2).join(' | ')}`);
}

async function openFirefox(work, prefs) {
  const executable = process.env.FIREFOX || onPath('firefox-esr') || onPath('firefox');
  if (!executable || !existsSync(executable)) throw skipError(`no Firefox${executable ? ` at ${executable}` : ''} (Debian package firefox-esr)`);
  if (!onPath('Xvfb')) throw skipError('no Xvfb for Firefox\'s window (Debian package xvfb)');
  // A sound output of the test's own, for the page's audio context to run
  // on and its clock to follow.
  if (!onPath('pulseaudio')) throw skipError('no PulseAudio server for Firefox\'s sound (Debian package pulseaudio)');
  const group = processGroup();
  // A home, runtime folder and profile of its own: nothing of the user's
  // sound server, settings or caches is used or changed.
  const home = join(work, 'firefox-home'), profile = join(work, 'firefox-profile');
  for (const folder of [home, join(home, 'run'), profile]) mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(profile, 'user.js'),
                Object.entries({ ...firefoxPrefs, ...prefs }).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(''));
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, 'run') };
  delete env.WAYLAND_DISPLAY;
  try {
    env.DISPLAY = await startXvfb(group);
    env.PULSE_SERVER = await startPulse(group, work, env);
  } catch (error) {
    group.kill();
    throw error;
  }
  // Mesa's software rasteriser for WebGL, even where a GPU is present.
  Object.assign(env, { LIBGL_ALWAYS_SOFTWARE: '1', GALLIUM_DRIVER: 'llvmpipe', MOZ_CRASHREPORTER_DISABLE: '1' });
  const firefox = group.start(executable, ['--no-remote', '--new-instance', '--profile', profile,
                                           '--remote-debugging-port', '0', 'about:blank'],
                              { stdio: ['ignore', 'ignore', 'pipe'], env });

  let page, ws, context, otherTab;
  const pending = new Map();
  let nextId = 1;
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, method });
    ws.send(JSON.stringify({ id, method, params }));
  });
  const receive = (text) => {
    const message = JSON.parse(text);
    if (message.type === 'event') {
      if (message.method === 'log.entryAdded') page.logged(message.params.text ?? '');
      return;
    }
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.type === 'error') waiting.reject(new Error(`${waiting.method}: ${message.error}: ${message.message}`));
    else waiting.resolve(message.result);
  };
  // BiDi's pointer and key actions go through the content process's own
  // input path: they are trusted events and count as the user's gesture.
  const perform = (actions) => send('input.performActions', { context, actions });
  const keys = { Escape: '\uE00C' };

  page = makePage('Firefox', group, firefox, {
    async goto(url) { await send('browsingContext.navigate', { context, url, wait: 'complete' }); },
    // The value goes through JSON in the page, so that it arrives as JSON
    // rather than as BiDi's typed values.
    async evaluate(expression) {
      const r = await send('script.evaluate', {
        expression: `(async () => JSON.stringify(await (${expression})))()`,
        target: { context }, awaitPromise: true, resultOwnership: 'none',
      });
      if (r.type === 'exception') {
        const details = r.exceptionDetails;
        throw new Error(`${expression}: ${details.exception?.value?.message ?? details.text}`);
      }
      return r.result.type === 'string' ? JSON.parse(r.result.value) : undefined;
    },
    async click(x, y) {
      await perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }]);
    },
    async key(name) {
      if (!keys[name]) throw new Error(`no key ${name}`);
      await perform([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: keys[name] },
                                                              { type: 'keyUp', value: keys[name] }] }]);
    },
    // Firefox has no phone's layout to emulate here: `mobile` is not taken.
    async viewport(width, height) {
      await send('browsingContext.setViewport', { context, viewport: { width, height }, devicePixelRatio: 1 });
    },
    async preload(source) {
      await send('script.addPreloadScript', { functionDeclaration: `() => {\n${source}\n}` });
    },
    async hide() {
      ({ context: otherTab } = await send('browsingContext.create', { type: 'tab' }));
      await send('browsingContext.activate', { context: otherTab });
    },
    async show() {
      await send('browsingContext.activate', { context });
      await send('browsingContext.close', { context: otherTab });
    },
    async collectGarbage() {},
    quit: () => send('browser.close'),
  });

  // The protocol's address, as Firefox prints it once it listens; Firefox
  // that ends or stays silent before that could not run here.
  const listening = new Promise((resolve) => {
    let text = '';
    firefox.stderr.on('data', (chunk) => {
      text += chunk;
      const found = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(text);
      if (found) resolve(found[1]);
    });
  });
  const started = (async () => {
    ws = await connectWebSocket(`${await listening}/session`);
    ws.onMessage = receive;
    ws.onClose = (why) => {
      for (const waiting of pending.values()) waiting.reject(new Error(`${waiting.method}: the protocol's connection ended: ${why}`));
      pending.clear();
    };
    const session = await send('session.new', { capabilities: {} });
    page.version = `${session.capabilities.browserVersion}`;
    const { contexts } = await send('browsingContext.getTree', { maxDepth: 0 });
    context = contexts[0].context;
    await send('session.subscribe', { events: ['log.entryAdded'] });
  })();
  const ended = await Promise.race([started.then(() => null, (e) => e.message), page.ended,
                                    sleep(120000).then(() => 'no answer in 120 s')]);
  if (ended) { group.kill(); throw skipError(`Firefox could not start here: ${ended}`); }
  page.answered();
  return page;
}

// The page's folder served by serve.mjs on a free localhost port, with the
// headers of cross-origin isolation unless `isolated` is false; resolves to
// { address, end() } once it listens.
export async function servePage(serveScript, folder, { isolated = true } = {}) {
  const group = processGroup();
  const server = group.start(process.execPath, [serveScript, folder, '0', ...(isolated ? [] : ['--not-isolated'])],
                             { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    server.stdout.setEncoding('utf8');
    server.stdout.once('data', (line) => resolve(line.trim()));
    server.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
  });
  return { address, end: () => group.kill() };
}

export async function openBrowser(kind, { work, onExit, prefs = {} }) {
  const open = { chromium: openChromium, firefox: openFirefox }[kind];
  if (!open) throw new Error(`no browser ${kind}: chromium or firefox`);
  const page = await open(work, prefs);
  page.onExit = onExit;
  return page;
}
