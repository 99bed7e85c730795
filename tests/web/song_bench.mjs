// The song's render time under Node, through web/song.js as the page runs
// it: on one thread (plain memory, in a worker) and on all (a pool of
// workers on shared memory), each on fresh memory, as at the page's start.
//
//   node tests/web/song_bench.mjs build/web/song.wasm [RUNS] [--native build/linux/synth-bench]
//
// Prints each run's render time (the module's own clock, from song_render's
// call to its return) and its whole time from the module's bytes to the song
// (compiling, the memory, starting the workers and instantiating, the render),
// and the median of each per mode, then the stages of a render on one thread;
// with --native, also the native fast render's time (synth-bench's first
// render, on storage no render has touched yet) with the widest vectors on
// one thread and on all, and with SSE2's on one.
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { pathToFileURL } from 'node:url';

const args = process.argv.slice(2);
const nativeAt = args.indexOf('--native');
const native = nativeAt >= 0 ? args.splice(nativeAt, 2)[1] : null;
const [songWasm, runsArg] = args;
if (!songWasm) {
    console.error('usage: node song_bench.mjs SONG_WASM [RUNS] [--native SYNTH_BENCH]');
    process.exit(2);
}
const runs = Number(runsArg ?? 3);
const { loadSong, renderSong, songImports } = await import(new URL('../../web/song.js', import.meta.url));
const all = os.availableParallelism();

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const report = (name, times) =>
    console.log(`${name}: median ${median(times).toFixed(2)} s (${times.map((t) => t.toFixed(2)).join(', ')})`);

const label = (threads) => (threads === 1 ? 'one thread' : `${threads} threads`);
for (const threads of [1, all]) {
    const render = [], whole = [];
    for (let r = 0; r < runs; ++r) {
        const start = performance.now();
        const song = await loadSong(pathToFileURL(songWasm), { threads });
        const done = await renderSong(song);
        whole.push((performance.now() - start) / 1000);
        render.push(done.seconds);
    }
    report(`WebAssembly, ${label(threads)}, render`, render);
    report(`WebAssembly, ${label(threads)}, with loading, memory and workers`, whole);
}

// The stages of one render on one thread (the tests' module's song_stages).
{
    const song = await loadSong(pathToFileURL(songWasm), { threads: 1 });
    const { exports } = await WebAssembly.instantiate(song.module, songImports(song));
    const at = exports.song_stages();
    const [, tables, along, warm, notes, reverb, pcm, total] = new Float64Array(song.memory.buffer, at, 8);
    const f = (v) => v.toFixed(2);
    console.log(`WebAssembly, one thread, stages: tone tables ${f(tables)} s, along the song ${f(along)} s ` +
                `(conversion ${f(pcm)}, reverb ${f(reverb)}, notes ${f(notes)}, start states ${f(warm)}), ` +
                `total ${f(total)} s`);
}

// synth-bench also runs the straight render, for a minute or so: one run
// each, with the widest vectors on one thread and on all, and with SSE2's,
// two doubles wide as WebAssembly's, on one.
if (native) {
    for (const [threads, simd] of [[1, null], [all, null], [1, 'sse2']]) {
        const out = execFileSync(native, ['--threads', String(threads), ...(simd ? ['--simd', simd] : [])],
                                 { encoding: 'utf8' });
        const set = out.match(/^fast render \(.*\): [0-9]+ threads?, ([a-z0-9]+)/m)[1];
        const line = out.split('\n').find((l) => /^fast render +[0-9.]+ s/.test(l));
        report(`native, ${label(threads)}, ${set}, render`, [Number(line.match(/([0-9.]+) s\b/)[1])]);
    }
}
