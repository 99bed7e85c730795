// song.js - renders the song of a WebAssembly module into its memory, on
// all cores where the page may share memory, in a browser (Web Workers) or
// under Node (worker_threads).
//
//   import { loadSong, songImports, renderSong } from './song.js';
//
//   const song = await loadSong('intro.wasm');       // or bytes; { threads, shared }
//   // Optional: the caller's own instance, made before renderSong or after
//   // it resolves (never while it starts its workers):
//   const instance = await WebAssembly.instantiate(song.module,
//       songImports(song, { env: { ...the module's other imports } }));
//   const done = await renderSong(song, { onProgress: (f) => bar.value = f });
//   const pcm = new Int16Array(song.memory.buffer, done.pcm, done.bytes / 2);
//
// loadSong compiles the module and makes its memory: shared where the
// environment allows it (SharedArrayBuffer, and crossOriginIsolated in a
// browser) and more than one thread is wanted, else a plain one, for which
// the module's memory import is changed from shared to not shared before it
// is compiled (its atomic instructions run on either; only waiting needs
// shared memory, and one thread never waits). renderSong runs the render in
// a worker, with a pool of threads - 1 workers beside it on shared memory;
// on plain memory the worker renders into a memory of its own and the song's
// bytes are copied into the caller's. With { inline: true }, or where there
// are no workers, it renders on the calling thread (which it then blocks).
//
// Threads: one per hardware thread (navigator.hardwareConcurrency, Node's
// availableParallelism), all of them workers: the render's own, which takes
// its share of the tasks, and threads - 1 in its pool. The calling thread
// (a page's main thread) only waits for messages, so it stays free to draw,
// and the render's threads have every core; a worker more would only share
// them. onProgress(fraction) is called on the calling thread as the render
// goes (from the render's worker, about every 1% of its work, the last time
// with 1).
//
// The module must import env.memory (shared, with a maximum) and
// env.performance_now (milliseconds, performance.now()), may import
// env.render_progress(done, whole) (its progress, in units of its work), and
// export:
//   song_render()           fillrand(); synth(): renders the song, once per memory
//   song_pcm()              the address of MusBuf
//   song_pcm_bytes()        the bytes of the song in it
//   thread_pool(n)          the pool's size, before the render
//   thread_pool_cap()       the most workers it uses
//   thread_stack(k)         the top of thread k's stack (0: the render's)
//   thread_worker(k)        worker k's loop (k from 1), which never returns
//   thread_tasks()          tasks the pool's workers have run
//   __stack_pointer         the stack pointer, set by each thread to its own
// (synth/fast/song_web.cpp and threads_web.cpp provide them). Any other
// import it has gets a stand-in in the workers that throws when called.

const isNode = typeof process !== 'undefined' && !!process.versions?.node;
const workerMark = 'song-worker';

// --- The module's memory import ------------------------------------------

function readLeb(bytes, at) {
    let value = 0, shift = 0, byte;
    do {
        byte = bytes[at++];
        value += (byte & 0x7f) * 2 ** shift;
        shift += 7;
    } while (byte & 0x80);
    return [value, at];
}

// Finds the memory import: where its limits' flags byte is, and the limits.
function memoryImport(bytes) {
    let at = 8;  // magic and version
    while (at < bytes.length) {
        const id = bytes[at++];
        let size;
        [size, at] = readLeb(bytes, at);
        const end = at + size;
        if (id === 2) {
            let count;
            [count, at] = readLeb(bytes, at);
            for (let i = 0; i < count; ++i) {
                for (let name = 0; name < 2; ++name) {
                    let length;
                    [length, at] = readLeb(bytes, at);
                    at += length;
                }
                const kind = bytes[at++];
                if (kind === 0) {          // function: type index
                    [, at] = readLeb(bytes, at);
                } else if (kind === 3) {   // global: type, mutability
                    at += 2;
                } else if (kind === 4) {   // tag: attribute, type index
                    [, at] = readLeb(bytes, at + 1);
                } else {                   // table (element type first) or memory: limits
                    if (kind === 1)
                        ++at;
                    const flagsAt = at;
                    const flags = bytes[at++];
                    let initial, maximum;
                    [initial, at] = readLeb(bytes, at);
                    if (flags & 1)
                        [maximum, at] = readLeb(bytes, at);
                    if (kind === 2)
                        return { flagsAt, shared: (flags & 2) !== 0, initial, maximum };
                }
            }
            break;
        }
        at = end;
    }
    throw new Error('song.js: the module imports no memory');
}

// --- Loading ----------------------------------------------------------------

async function readSource(source) {
    if (source instanceof ArrayBuffer)
        return new Uint8Array(source);
    if (ArrayBuffer.isView(source))
        return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
    if (isNode && !(typeof Response !== 'undefined' && source instanceof Response)) {
        const url = source instanceof URL ? source : new URL(String(source), `file://${process.cwd()}/`);
        if (url.protocol === 'file:') {
            const fs = await import('node:fs/promises');
            return new Uint8Array(await fs.readFile(url));
        }
    }
    const response = source instanceof Response ? source : await fetch(source);
    if (!response.ok)
        throw new Error(`song.js: ${response.url}: ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
}

async function hardwareThreads() {
    if (isNode) {
        const os = await import('node:os');
        return os.availableParallelism ? os.availableParallelism() : os.cpus().length;
    }
    return globalThis.navigator?.hardwareConcurrency || 1;
}

// Whether this environment gives shared memory to workers.
function canShare() {
    if (typeof SharedArrayBuffer === 'undefined')
        return false;
    return isNode || globalThis.crossOriginIsolated === true;
}

// Compiles the module (a URL, a path under Node, a Response or its bytes)
// and makes its memory. options.threads: the threads to render on, the
// render's worker included (default, or 0: one per hardware thread; 1: no
// pool). options.shared: false gives plain memory whatever the environment
// allows. Resolves to { module, memory, shared, threads, limits }.
export async function loadSong(source, options = {}) {
    const bytes = (await readSource(source)).slice();
    const limits = memoryImport(bytes);
    let threads = Math.max(1, Math.floor(options.threads || (await hardwareThreads())));
    let shared = limits.shared && options.shared !== false && threads > 1 && canShare();
    let memory;
    if (shared) {
        try {
            memory = new WebAssembly.Memory({ initial: limits.initial, maximum: limits.maximum, shared: true });
        } catch {
            shared = false;
        }
    }
    if (!shared) {
        threads = 1;
        bytes[limits.flagsAt] &= ~2;
        const plain = { initial: limits.initial };
        if (limits.maximum !== undefined)
            plain.maximum = limits.maximum;
        memory = new WebAssembly.Memory(plain);
    }
    const module = await WebAssembly.compile(bytes);
    return { module, memory, shared, threads, limits: { initial: limits.initial, maximum: limits.maximum } };
}

// The import object for an instance of the song's module: the memory, the
// clock, what `provided` gives, and for every other function import a
// stand-in that throws.
export function songImports(song, provided = {}) {
    const imports = {};
    for (const [name, fields] of Object.entries(provided))
        imports[name] = { ...fields };
    const env = (imports.env ??= {});
    env.memory ??= song.memory;
    env.performance_now ??= () => performance.now();
    env.render_progress ??= () => {};
    for (const entry of WebAssembly.Module.imports(song.module)) {
        const place = (imports[entry.module] ??= {});
        if (entry.kind === 'function' && !(entry.name in place)) {
            place[entry.name] = () => {
                throw new Error(`song.js: ${entry.module}.${entry.name} is not available to the song's render`);
            };
        }
    }
    return imports;
}

// --- Workers ----------------------------------------------------------------

// A worker running this file, with `onmessage` and `post` alike in both
// environments.
async function startWorker(onMessage, onError) {
    if (isNode) {
        const { Worker } = await import('node:worker_threads');
        const worker = new Worker(new URL(import.meta.url), { workerData: workerMark });
        worker.on('message', onMessage);
        worker.on('error', onError);
        return { post: (m, transfer) => worker.postMessage(m, transfer), end: () => worker.terminate() };
    }
    const url = new URL(import.meta.url);
    url.searchParams.set(workerMark, '1');
    const worker = new Worker(url, { type: 'module' });
    worker.onmessage = (e) => onMessage(e.data);
    worker.onerror = (e) => {
        e.preventDefault?.();
        onError(new Error(`song.js worker: ${e.message ?? e}`));
    };
    worker.onmessageerror = () => onError(new Error('song.js worker: a message could not be read'));
    return { post: (m, transfer) => worker.postMessage(m, transfer), end: () => worker.terminate() };
}

// A started worker whose replies come in order, one promise per request.
// A reply or failure that no request waits for goes to `stray`; a progress
// report, to `progress`.
async function talker(stray = () => {}, progress = () => {}) {
    const waiting = [];
    let failed = null;
    const fail = (error) => {
        failed = error;
        const waiters = waiting.splice(0);
        for (const w of waiters)
            w.reject(error);
        if (!waiters.length)
            stray(error);
    };
    const w = await startWorker((m) => {
        if (m.kind === 'progress') {
            progress(m.fraction);
            return;
        }
        const next = waiting.shift();
        if (!next) {
            stray(m.error ? new Error(m.error) : new Error('song.js: a worker spoke out of turn'));
            return;
        }
        if (m.error)
            next.reject(new Error(m.error));
        else
            next.resolve(m);
    }, fail);
    return {
        ask(message, transfer = []) {
            if (failed)
                return Promise.reject(failed);
            return new Promise((resolve, reject) => {
                waiting.push({ resolve, reject });
                w.post(message, transfer);
            });
        },
        end: w.end,
    };
}

// The module's progress import, passing on `fraction` of the work done when
// it has moved by at least `step` since the last report, and at the end.
function progressImport(report, step) {
    let last = -1;
    return (done, whole) => {
        const fraction = whole > 0 ? Math.min(1, done / whole) : 1;
        if (fraction - last >= step || (fraction === 1 && last < 1)) {
            last = fraction;
            report(fraction);
        }
    };
}

async function renderHere(song, onProgress) {
    const progress = { env: { render_progress: progressImport(onProgress, 0.01) } };
    const { exports } = await WebAssembly.instantiate(song.module, songImports(song, progress));
    exports.thread_pool(0);
    const start = performance.now();
    exports.song_render();
    const seconds = (performance.now() - start) / 1000;
    return { threads: 1, workers: 0, seconds, pcm: exports.song_pcm(), bytes: exports.song_pcm_bytes(),
             workerTasks: 0 };
}

// Renders the song of a loadSong result into its memory. Resolves, once
// MusBuf is complete, to { threads, workers, seconds, pcm, bytes,
// workerTasks }: the threads it ran on, the workers among them (the
// render's own and its pool; 0 on the calling thread), the render's time,
// MusBuf's address and the song's bytes in it, and the tasks the pool's
// workers ran. options.inline renders on the calling thread;
// options.onProgress(fraction) hears how far the render is, from 0 to 1.
export async function renderSong(song, options = {}) {
    const onProgress = options.onProgress ?? (() => {});
    if (options.inline || (!isNode && typeof Worker === 'undefined'))
        return renderHere(song, onProgress);

    const render = await talker(undefined, onProgress);
    const pool = [];
    try {
        if (!song.shared) {
            // Plain memory is the caller's alone: the worker renders into a
            // memory of its own, and the song's bytes come back.
            const r = await render.ask({ kind: 'alone', module: song.module, limits: song.limits });
            // The first instance on a memory fills in its data and zeroes
            // the rest, MusBuf included: that happens here, before the song
            // goes in, if the caller has made none yet.
            await WebAssembly.instantiate(song.module, songImports(song));
            new Uint8Array(song.memory.buffer, r.pcm, r.bytes).set(new Uint8Array(r.song));
            return { threads: 1, workers: 1, seconds: r.seconds, pcm: r.pcm, bytes: r.bytes, workerTasks: 0 };
        }
        // The render's worker instantiates first, so that the memory's data
        // is in place before the pool's instances start.
        const info = await render.ask({ kind: 'render', module: song.module, memory: song.memory });
        const workers = Math.min(song.threads - 1, info.cap);
        // A worker of the pool that fails leaves its task unfinished and
        // the render waiting for it: that ends the render.
        let poolFailed;
        const failure = new Promise((resolve, reject) => (poolFailed = reject));
        failure.catch(() => {});
        const ready = [];
        for (let k = 1; k <= workers; ++k) {
            const t = await talker(poolFailed);
            pool.push(t);
            ready.push(t.ask({ kind: 'pool', module: song.module, memory: song.memory, index: k }));
        }
        await Promise.race([Promise.all(ready), failure]);
        const r = await Promise.race([render.ask({ kind: 'go', workers }), failure]);
        return { threads: workers + 1, workers: workers + 1, seconds: r.seconds, pcm: info.pcm, bytes: info.bytes,
                 workerTasks: r.tasks };
    } finally {
        render.end();
        for (const t of pool)
            t.end();
    }
}

// --- Inside a worker ------------------------------------------------------

function workerMain(post, listen) {
    let exports = null;
    // The render's own instance reports its progress to the caller; the
    // pool's add to the same count in memory and report nothing.
    const report = progressImport((fraction) => post({ kind: 'progress', fraction }), 0.01);
    const instantiate = async (module, memory, reports = false) => {
        const song = { module, memory };
        const provided = reports ? { env: { render_progress: report } } : {};
        exports = (await WebAssembly.instantiate(module, songImports(song, provided))).exports;
        return exports;
    };
    listen(async (m) => {
        try {
            if (m.kind === 'alone') {
                const plain = { initial: m.limits.initial };
                if (m.limits.maximum !== undefined)
                    plain.maximum = m.limits.maximum;
                const memory = new WebAssembly.Memory(plain);
                const x = await instantiate(m.module, memory, true);
                x.thread_pool(0);
                const start = performance.now();
                x.song_render();
                const seconds = (performance.now() - start) / 1000;
                const pcm = x.song_pcm(), bytes = x.song_pcm_bytes();
                const copy = memory.buffer.slice(pcm, pcm + bytes);
                post({ seconds, pcm, bytes, song: copy }, [copy]);
            } else if (m.kind === 'render') {
                const x = await instantiate(m.module, m.memory, true);
                x.__stack_pointer.value = x.thread_stack(0);
                post({ cap: x.thread_pool_cap(), pcm: x.song_pcm(), bytes: x.song_pcm_bytes() });
            } else if (m.kind === 'go') {
                exports.thread_pool(m.workers);
                const start = performance.now();
                exports.song_render();
                const seconds = (performance.now() - start) / 1000;
                post({ seconds, tasks: exports.thread_tasks() });
            } else if (m.kind === 'pool') {
                const x = await instantiate(m.module, m.memory);
                x.__stack_pointer.value = x.thread_stack(m.index);
                post({});
                x.thread_worker(m.index);  // runs tasks until the worker is ended
            }
        } catch (e) {
            post({ error: String(e?.stack ?? e) });
        }
    });
}

if (isNode) {
    const { isMainThread, parentPort, workerData } = await import('node:worker_threads');
    if (!isMainThread && workerData === workerMark)
        workerMain((m, transfer) => parentPort.postMessage(m, transfer), (f) => parentPort.on('message', f));
} else if (typeof WorkerGlobalScope !== 'undefined' && new URL(import.meta.url).searchParams.has(workerMark)) {
    workerMain((m, transfer) => self.postMessage(m, transfer), (f) => { self.onmessage = (e) => f(e.data); });
}
