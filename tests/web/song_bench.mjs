// The song's render time under Node, through web/song.js as the page runs
// it: on one thread (plain memory, in a worker) and on all (a pool of
// workers on shared memory), each on fresh memory, as at the page's start.
//
//   node tests/web/song_bench.mjs build/web/song.wasm [RUNS] [--native build/linux/synth-bench]
//   node tests/web/song_bench.mjs --page build/web/page [RUNS] [QUERY]
//
// Prints each run's render time (the module's own clock, from song_render's
// call to its return) and its whole time from the module's bytes to the song
// (compiling, the memory, starting the workers and instantiating, the render),
// and the median of each per mode, then the stages of a render on one thread;
// with --native, also the native fast render's time (synth-bench's first
// render, on storage no render has touched yet) with the widest vectors on
// one thread and on all, and with SSE2's on one.
//
// With --page, the page itself in headless Chromium (/usr/bin/chromium, or
// $CHROMIUM), served by web/serve.mjs, RUNS times with a fresh profile
// each, QUERY added to its address (?threads=1): the render's time and
// workers as the page's state gives them, its hash, the progress bar's
// values while it rendered, the time from the address to the Start button,
// and the processor seconds of each kind of Chromium process until then.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const args = process.argv.slice(2);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const report = (name, times) =>
    console.log(`${name}: median ${median(times).toFixed(2)} s (${times.map((t) => t.toFixed(2)).join(', ')})`);
if (args[0] === '--page') {
    await pageBench(args[1], Number(args[2] ?? 3), args[3] ?? '');
    process.exit(0);
}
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

// --- The page in Chromium ------------------------------------------------------

// Processor seconds of each kind of Chromium process (--type=...) in the
// process group `group`, from /proc.
function chromiumSeconds(group) {
    const tick = 100;  // USER_HZ
    const seconds = {};
    for (const pid of readdirSync('/proc').filter((d) => /^[0-9]+$/.test(d))) {
        try {
            const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            if (Number(fields[2]) !== group)  // pgrp
                continue;
            const type = /--type=([a-z-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8'))?.[1] ?? 'browser';
            seconds[type] = (seconds[type] ?? 0) + (Number(fields[11]) + Number(fields[12])) / tick;
        } catch {
            // the process ended meanwhile
        }
    }
    return seconds;
}

async function pageBench(folder, runs, query) {
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const serve = new URL('../../web/serve.mjs', import.meta.url).pathname;
    const server = spawn(process.execPath, [serve, folder, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const address = await new Promise((resolve) => {
        server.stdout.setEncoding('utf8');
        server.stdout.once('data', (line) => resolve(line.trim()));
    });
    const times = [];
    for (let run = 0; run < runs; ++run) {
        const work = mkdtempSync(join(os.tmpdir(), 'song-bench-'));
        const chromium = spawn(process.env.CHROMIUM || '/usr/bin/chromium', [
            '--headless=new', '--no-sandbox', `--user-data-dir=${join(work, 'profile')}`, '--remote-debugging-pipe',
            '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-watchdog',
            '--window-size=800,600', '--no-first-run', 'about:blank',
        ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
        const pending = new Map();
        let next = 1, received = '';
        chromium.stdio[4].setEncoding('utf8');
        chromium.stdio[4].on('data', (text) => {
            received += text;
            for (let end; (end = received.indexOf('\0')) >= 0;) {
                const m = JSON.parse(received.slice(0, end));
                received = received.slice(end + 1);
                pending.get(m.id)?.(m);
                pending.delete(m.id);
            }
        });
        const send = (method, params = {}, sessionId) => new Promise((resolve) => {
            const id = next++;
            pending.set(id, resolve);
            chromium.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
        });
        const { result: { targetId } } = await send('Target.createTarget', { url: 'about:blank' });
        const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
        const evaluate = async (expression) =>
            (await send('Runtime.evaluate', { expression, returnByValue: true }, sessionId)).result?.result?.value;
        const start = performance.now();
        await send('Page.navigate', { url: address + query }, sessionId);
        const bar = [];
        let state;
        for (;;) {
            state = await evaluate(`globalThis.intro && { ...intro.state,
                bar: document.getElementById('progress')?.value }`);
            if (state && ['ready', 'failed'].includes(state.phase))
                break;
            if (state?.phase === 'rendering' && bar.at(-1) !== state.bar)
                bar.push(state.bar);
            await sleep(20);
        }
        const ready = (performance.now() - start) / 1000;
        const cpu = Object.entries(chromiumSeconds(chromium.pid)).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ');
        console.log(`page: render ${state.renderSeconds?.toFixed(2)} s on ${state.workers} workers, hash ${state.hash}, ` +
                    `${state.phase} ${ready.toFixed(2)} s after the address; progress bar ${bar.length} values ` +
                    `(${bar.slice(0, 3).map((v) => v?.toFixed(2)).join(', ')} ... ${bar.at(-1)?.toFixed(2)}); ` +
                    `processor s: ${cpu}`);
        times.push(state.renderSeconds);
        process.kill(-chromium.pid, 'SIGKILL');
        await sleep(300);
        rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
    report('page, render', times);
    server.kill();
}
