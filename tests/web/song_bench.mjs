// The song's render time under Node, through web/song.js as the page runs
// it: on one thread (plain memory, in a worker) and on all (a pool of
// workers on shared memory), each on fresh memory, as at the page's start.
//
//   node tests/web/song_bench.mjs build/web/song.wasm [RUNS] [--native build/linux/synth-bench]
//
// Prints each run's render time and the median per mode; with --native, also
// the native fast render's time on one thread and on all (synth-bench's
// first render, on storage no render has touched yet).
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
const { loadSong, renderSong } = await import(new URL('../../web/song.js', import.meta.url));
const all = os.availableParallelism();

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const report = (name, times) =>
    console.log(`${name}: median ${median(times).toFixed(2)} s (${times.map((t) => t.toFixed(2)).join(', ')})`);

for (const threads of [1, all]) {
    const times = [];
    for (let r = 0; r < runs; ++r) {
        const song = await loadSong(pathToFileURL(songWasm), { threads });
        const done = await renderSong(song);
        times.push(done.seconds);
    }
    report(`WebAssembly, ${threads === 1 ? 'one thread' : `${threads} threads`}`, times);
}

if (native) {
    for (const threads of [1, all]) {
        const times = [];
        for (let r = 0; r < runs; ++r) {
            const out = execFileSync(native, ['--threads', String(threads)], { encoding: 'utf8' });
            const line = out.split('\n').find((l) => /fast render/i.test(l) && /[0-9.]+ s\b/.test(l));
            times.push(Number(line.match(/([0-9.]+) s\b/)[1]));
        }
        report(`native, ${threads === 1 ? 'one thread' : `${threads} threads`}`, times);
    }
}
