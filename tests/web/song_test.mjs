// The song of the browser edition's module under Node, through web/song.js as
// the page calls it.
//
//   node song_test.mjs SONG_JS SONG_WASM SONG_HASH fast|straight|errors
//
// fast: the fast render on one thread on plain memory (a page that is not
// cross-origin isolated), in a worker and on the calling thread, and on a
// pool of workers on shared memory; each MusBuf must hash to SONG_HASH (the
// native render's) and all must be equal byte for byte, and the caller
// hears the render's progress as it goes, up to 1.
// straight: the straight render's MusBuf hashes to SONG_HASH too.
// errors: what song.js does with a module it cannot use.
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

const [songJs, songWasm, hashFile, mode] = process.argv.slice(2);
const { loadSong, renderSong, songImports } = await import(pathToFileURL(songJs));
const expected = fs.readFileSync(hashFile, 'utf8').trim();
let failures = 0;

function check(ok, what) {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok)
        ++failures;
}

// The hash the module's own bytehash gives over MusBuf.
function songHash(song) {
    const { exports } = new WebAssembly.Instance(song.module, songImports(song));
    return BigInt.asUintN(64, exports.song_hash()).toString(16).padStart(16, '0');
}

async function fast() {
    const cases = [
        { name: 'one thread, plain memory, in a worker', options: { threads: 1 }, shared: false, threads: 1,
          workers: 1 },
        { name: 'one thread, plain memory, on the calling thread', options: { threads: 1, inline: true },
          shared: false, threads: 1, workers: 0 },
        { name: 'four threads, shared memory', options: { threads: 4 }, shared: true, threads: 4, workers: 4 },
    ];
    let first = null;
    for (const c of cases) {
        const song = await loadSong(songWasm, c.options);
        const heard = [];
        const done = await renderSong(song, { ...c.options, onProgress: (f) => heard.push(f) });
        // A bar that moves: reports all along the way, never back, the last
        // at 1, and no step above 0.3. The tables and the song are half the
        // work each, a channel's pass a quarter, reported by the render's
        // own thread from the count all threads add to: it may find the
        // other channel's pass done when its own ends, never more; a stage
        // left uncounted is a step of a half.
        const between = heard.filter((f) => f > 0 && f < 1).length;
        const steady = heard.every((f, i) => i === 0 || f >= heard[i - 1]);
        const step = Math.max(0, ...heard.map((f, i) => (i ? f - heard[i - 1] : f)));
        check(between >= 20 && steady && heard.at(-1) === 1 && step <= 0.3,
              `${c.name}: progress ${heard.length} reports, ${between} between 0 and 1, ` +
              `${steady ? 'never back' : 'going back'}, largest step ${step.toFixed(3)}, last ${heard.at(-1)}`);
        check(done.workers === c.workers, `${c.name}: ${done.workers} workers rendered`);
        const pcm = new Uint8Array(song.memory.buffer, done.pcm, done.bytes).slice();
        console.log(`${c.name}: ${done.threads} threads, ${done.seconds.toFixed(2)} s, ` +
                    `${done.workerTasks} tasks on the pool's workers`);
        const isShared = song.memory.buffer instanceof SharedArrayBuffer;
        check(isShared === c.shared, `${c.name}: memory is ${isShared ? 'shared' : 'plain'}`);
        check(done.threads === c.threads, `${c.name}: rendered on ${done.threads} threads`);
        if (c.threads > 1)
            check(done.workerTasks > 0, `${c.name}: the pool's workers ran ${done.workerTasks} tasks`);
        check(pcm.some((b) => b !== 0), `${c.name}: MusBuf holds sound`);
        const hash = songHash(song);
        check(hash === expected, `${c.name}: hash ${hash}, the native render's ${expected}`);
        if (first) {
            let at = pcm.length === first.pcm.length ? -1 : 0;
            for (let i = 0; i < pcm.length && at < 0; ++i) {
                if (pcm[i] !== first.pcm[i])
                    at = i;
            }
            check(at < 0, `${c.name}: the same ${pcm.length} bytes as ${first.name}` +
                          (at < 0 ? '' : ` (first difference at byte ${at})`));
        } else {
            first = { name: c.name, pcm };
        }
    }
}

async function straight() {
    const song = await loadSong(songWasm, { threads: 1 });
    const { exports } = new WebAssembly.Instance(song.module, songImports(song));
    const start = performance.now();
    exports.song_straight();
    const hash = BigInt.asUintN(64, exports.song_hash()).toString(16).padStart(16, '0');
    console.log(`straight render: ${((performance.now() - start) / 1000).toFixed(1)} s`);
    check(hash === expected, `straight render: hash ${hash}, the native render's ${expected}`);
}

// A module of the right shape that fails: the smallest module with a shared
// memory import and the exports song.js calls. Its workers' loop traps;
// its render traps too, or with `waits` waits for good on a word of memory
// that nothing changes, as a render whose worker failed would.
function failingModule(waits) {
    const u = (s) => [s.length, ...Buffer.from(s)];
    const leb = (n) => (n < 128 ? [n] : [(n & 0x7f) | 0x80, ...leb(n >> 7)]);
    const section = (id, body) => [id, ...leb(body.length), ...body];
    const fn = (...code) => [code.length + 1, 0, ...code];  // no locals
    const bodies = {
        song_render: waits ? fn(0x41, 0, 0x41, 0, 0x42, 0x7f, 0xfe, 0x01, 2, 0, 0x1a, 0x0b)  // wait32(0, 0, -1)
                           : fn(0x00, 0x0b),
        song_pcm: fn(0x41, 0, 0x0b),
        song_pcm_bytes: fn(0x41, 0, 0x0b),
        thread_pool: fn(0x0b),
        thread_pool_cap: fn(0x41, 7, 0x0b),
        thread_stack: fn(0x41, 0, 0x0b),
        thread_worker: fn(0x00, 0x0b),  // unreachable
        thread_tasks: fn(0x41, 0, 0x0b),
    };
    const names = Object.keys(bodies);
    // Types: () -> i32, (i32) -> i32, (i32) -> (), () -> ().
    const types = section(1, [4, 0x60, 0, 1, 0x7f, 0x60, 1, 0x7f, 1, 0x7f, 0x60, 1, 0x7f, 0, 0x60, 0, 0]);
    const takes = { song_render: 3, thread_pool: 2, thread_stack: 1, thread_worker: 2 };
    const imports = section(2, [1, ...u('env'), ...u('memory'), 2, 3, 1, 1]);  // shared, 1 page
    const funcs = section(3, [names.length, ...names.map((n) => takes[n] ?? 0)]);
    const globals = section(6, [1, 0x7f, 1, 0x41, 0, 0x0b]);  // mutable i32 = 0
    const exports = section(7, [names.length + 1, ...names.flatMap((n, i) => [...u(n), 0, i]),
                                ...u('__stack_pointer'), 3, 0]);
    const code = section(10, [names.length, ...names.flatMap((n) => bodies[n])]);
    return new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, ...types, ...imports, ...funcs, ...globals, ...exports,
                           ...code]);
}

async function errors() {
    const empty = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
    const noMemory = await loadSong(empty, { threads: 1 }).then(() => null, (e) => e);
    check(noMemory !== null && /imports no memory/.test(noMemory.message),
          `a module without a memory import: ${noMemory?.message}`);
    const cases = [
        { name: 'a render that traps, one thread', threads: 1, waits: false },
        { name: 'a render that traps, three threads', threads: 3, waits: false },
        { name: 'a render left waiting by a worker that traps', threads: 3, waits: true },
    ];
    for (const c of cases) {
        const song = await loadSong(failingModule(c.waits), { threads: c.threads });
        const result = await renderSong(song).then(() => null, (e) => e);
        check(result !== null && /unreachable/.test(result.message),
              `${c.name}: rejected (${result?.message.split('\n')[0]})`);
    }
}

await { fast, straight, errors }[mode]();
process.exit(failures ? 1 : 0);
