// synth-bench: renders the whole song both ways in one run and compares.
//
//   synth-bench [--threads N] [--simd sse2|avx2|avx512] [--repeat N] [--fast-only]
//
// First the fast render (the one the show uses), on storage no render has
// touched yet as at the show's start; then once more keeping its mix and
// reverb for the comparison; then, from the same starting state, the
// straight render stage by stage in the order of synth(b, frames), with
// the wall time of each stage and the rates that explain it; then the fast
// render's stages, and N - 1 more fast renders with --repeat; then both
// totals, their ratio, and whether the MusBufs are identical, byte for
// byte, or how many samples differ and by how much. Also says whether
// mixbuf is identical and how far revbuf is from the straight one, how far
// the straight render's nearest value lies from a rounding boundary of the
// conversion (the margin that keeps the two MusBufs equal), and the
// process's peak resident memory after the fast render. Exits 1 when a
// MusBuf differs. With --fast-only, only the fast renders, their stages and
// the hash of their MusBuf (for a build whose straight render is slow, such
// as one with the software extended format, INTRO_SOFT_EXTENDED).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "cli.h"
#include "fastsynth.h"

namespace {

// The process's peak resident memory so far, in MiB.
double peakmib()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c) ? c.PeakWorkingSetSize / 1048576.0 : 0.0;
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
#endif
}

// How close the straight render's samples come to a boundary where the
// conversion would give another integer: the nearest half-integer for a
// value inside the clip level, the clip level for one near it. A second
// render whose revbuf differs by less than this gives the same MusBuf.
double roundingmargin(long double clip)
{
    long double margin = 1;
    for (int32_t i = 0; i < mussamples; ++i) {
        const long double v = static_cast<long double>(mixbuf[i]) + revbuf[i];
        const long double a = fabsl(v);
        if (a < clip)
            margin = fminl(margin, fabsl(fabsl(v - nearbyintl(v)) - 0.5L));
        margin = fminl(margin, fabsl(a - clip));
    }
    return static_cast<double>(margin);
}

using clk = std::chrono::steady_clock;

double since(clk::time_point t)
{
    return std::chrono::duration<double>(clk::now() - t).count();
}

struct inststage {
    int32_t tones = 0, notes = 0;
    int64_t updates = 0;      // partial updates of the tone tables
    int64_t notesamples = 0;  // samples mixed by the notes
    double tonesec = 0, notesec = 0;
};

inststage runinst(synthbase *b)
{
    const instparam *ip = b->instptr;
    inststage s;
    clk::time_point t = clk::now();
    s.tones = maketones(b);
    s.tonesec = since(t);
    t = clk::now();
    s.notes = maketracks(b);
    s.notesec = since(t);
    s.updates = int64_t{ip->groups} * ip->partials * ip->length * s.tones;
    s.notesamples = int64_t{s.notes} * ip->length;
    return s;
}

double rate(int64_t count, double sec)
{
    return sec > 0 ? count / sec : 0.0;
}

// The straight render, stage by stage; returns its total time.
double straight()
{
    std::printf("straight render (the reference: one thread, 80-bit reverb)\n\n");
    synthbase *b = &base;
    const clk::time_point start = clk::now();
    fpuset();
    inststage inst[instcount];
    for (int32_t i = 0; i < 5; ++i)
        inst[i] = runinst(b);
    clk::time_point t = clk::now();
    combrec used[combcount];
    const int32_t combs = reverb(b, musframes, used);
    const double revsec = since(t);
    for (int32_t i = 5; i < instcount; ++i)
        inst[i] = runinst(b);
    t = clk::now();
    makepcm(b, mussamples);
    const double pcmsec = since(t);
    const double total = since(start);

    std::printf("inst  tones  partials  length   tone tables s  partial updates/s   notes  notes s  note samples/s\n");
    double tonewet = 0, notewet = 0, drysec = 0;
    for (int32_t i = 0; i < instcount; ++i) {
        const inststage &s = inst[i];
        std::printf("%4d  %5d  %8d  %6d  %14.3f  %17.3e  %6d  %7.3f  %14.3e\n", i, s.tones,
                    iparam[i].groups * iparam[i].partials, iparam[i].length, s.tonesec,
                    rate(s.updates, s.tonesec), s.notes, s.notesec, rate(s.notesamples, s.notesec));
        if (i < 5) {
            tonewet += s.tonesec;
            notewet += s.notesec;
        } else {
            drysec += s.tonesec + s.notesec;
        }
    }
    int64_t updates = 0;
    for (const inststage &s : inst)
        updates += s.updates;
    const int64_t steps = int64_t{combs} * musframes;

    std::printf("\nstage                     wall s   rate\n");
    std::printf("tone tables, inst 0-4   %8.3f\n", tonewet);
    std::printf("notes, inst 0-4         %8.3f\n", notewet);
    std::printf("reverb, %d combs        %8.3f   %.3e comb steps/s\n", combs, revsec, rate(steps, revsec));
    std::printf("dry instruments 5-7     %8.3f\n", drysec);
    std::printf("conversion              %8.3f   %.3e samples/s\n", pcmsec, rate(mussamples, pcmsec));
    std::printf("total                   %8.3f   (all tone tables: %.3e partial updates, %.3e/s)\n\n", total,
                static_cast<double>(updates),
                rate(updates, tonewet + inst[5].tonesec + inst[6].tonesec + inst[7].tonesec));
    return total;
}

void printfast(const faststages &s, int32_t run)
{
    if (run > 0)
        std::printf("fast render, run %d%s: ", run, run == 1 ? " (first use of the storage)" : "");
    else
        std::printf("fast render (first use of the storage): ");
    std::printf("%d thread%s, %s, reverb ", s.threads, s.threads == 1 ? "" : "s", simdname(s.simd));
    if (s.reverbparts > 0)
        std::printf("in %d parts at once\n", s.reverbparts);
    else
        std::printf("one comb after another\n");
    std::printf("  reading the streams          %8.3f s\n", s.streams);
    std::printf("  tone tables, inst 0-7        %8.3f s\n", s.tables);
    std::printf("  notes, reverb, conversion    %8.3f s   thread seconds: comb start states %.3f, notes %.3f,\n"
                "                                             reverb %.3f, conversion %.3f\n",
                s.song, s.warm, s.notes, s.reverb, s.pcm);
    std::printf("  total                        %8.3f s\n\n", s.total);
}

// Reads the command line into `opts` and `repeat`. Returns -1 when the
// bench goes on, else the exit status (0 after --help, 2 when refused).
int readargs(int argc, char **argv, fastopts *opts, int32_t *repeat, bool *fastonly)
{
    CLI::App app{"Renders the whole song both ways, times each stage and compares the results.", "synth-bench"};
    cli_setup(app);
    // The fast render runs on at most 64 threads.
    cli_whole(app, "--threads", &opts->threads, 0, 64, "threads of the fast render, 0 to 64; 0, or none given, one per hardware thread");
    // The sets by the names the reports give them.
    const simdset sets[] = {simdset::sse2, simdset::avx2, simdset::avx512};
    std::vector<std::string> names;
    for (const simdset set : sets)
        names.push_back(simdname(set));
    std::string simd;
    app.add_option("--simd", simd,
                   "vector instructions of the fast render, the widest the processor has when not given; "
                   "one it lacks falls back to the best below it")
        ->check(CLI::IsMember(names));
    cli_whole(app, "--repeat", repeat, 1, INT32_MAX, "fast renders, each compared with the straight one")->default_str("1");
    app.add_flag("--fast-only", *fastonly, "only the fast renders: no straight render, no comparison");
    if (const int status = cli_parse(app, argc, argv); status >= 0)
        return status;
    for (const simdset set : sets)
        if (simd == simdname(set))
            opts->simd = set;
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    fastopts opts;
    int32_t repeat = 1;
    bool fastonly = false;
    if (const int status = readargs(argc, argv, &opts, &repeat, &fastonly); status >= 0)
        return status;

    std::printf("synth-bench: whole song, %d frames; %u hardware threads, widest vectors %s; extended precision: %s\n\n",
                musframes, std::thread::hardware_concurrency(), simdname(simdbest()),
                XREAL_IS_LONG_DOUBLE ? "long double" : "software (ext80)");
    fillrand();

    // The fast render first, on storage that no render has touched yet, as
    // at the show's start; then the straight one from the same state.
    faststages first;
    synthfast(&base, musframes, opts, &first);
    const double fastpeak = peakmib();
    const std::vector<int16_t> fastpcm(MusBuf, MusBuf + mussamples);
    if (fastonly) {
        printfast(first, repeat > 1 ? 1 : 0);
        int32_t same = 1;
        for (int32_t r = 2; r <= repeat; ++r) {
            synthreset();
            faststages st;
            synthfast(&base, musframes, opts, &st);
            printfast(st, r);
            same += std::equal(fastpcm.begin(), fastpcm.end(), MusBuf);
        }
        std::printf("MusBuf           FNV-1a 64: %016" PRIx64 ", the same in %d of %d runs\n",
                    bytehash(fastpcm.data(), musbytes), same, repeat);
        return same == repeat ? 0 : 1;
    }

    // The same render, keeping the mix and the reverb that the show's
    // render need not leave behind.
    synthreset();
    fastopts kept = opts;
    kept.keep = true;
    synthfast(&base, musframes, kept, nullptr);
    const std::vector<int16_t> keptpcm(MusBuf, MusBuf + mussamples);
    const std::vector<double> fastrev(revbuf, revbuf + mussamples);
    const uint64_t fastmix = bytehash(mixbuf, sizeof mixbuf);

    synthreset();
    const double slow = straight();
    const std::vector<int16_t> refpcm(MusBuf, MusBuf + mussamples);
    const bool mixsame = bytehash(mixbuf, sizeof mixbuf) == fastmix;
    const double margin = roundingmargin(base.clip);
    double revdiff = 0, revpeak = 0;
    for (int32_t i = 0; i < mussamples; ++i) {
        revdiff = std::fmax(revdiff, std::fabs(fastrev[i] - revbuf[i]));
        revpeak = std::fmax(revpeak, std::fabs(revbuf[i]));
    }
    int64_t differ = 0, first_at = -1;
    int32_t largest = 0;
    auto compare = [&](const int16_t *pcm) {
        for (int32_t i = 0; i < mussamples; ++i) {
            const int32_t d = std::abs(int32_t{pcm[i]} - refpcm[i]);
            if (d != 0) {
                ++differ;
                first_at = first_at < 0 ? i : first_at;
                largest = d > largest ? d : largest;
            }
        }
    };
    compare(fastpcm.data());
    compare(keptpcm.data());

    // Further fast renders, each from the reset state, each compared too.
    printfast(first, repeat > 1 ? 1 : 0);
    double best = first.total;
    for (int32_t r = 2; r <= repeat; ++r) {
        synthreset();
        faststages st;
        synthfast(&base, musframes, opts, &st);
        printfast(st, r);
        best = st.total < best ? st.total : best;
        compare(MusBuf);
    }

    std::printf("straight render  %8.3f s\n", slow);
    std::printf("fast render      %8.3f s   ratio %.3f (fast / straight), peak resident memory %.0f MiB\n",
                first.total, slow > 0 ? first.total / slow : 0.0, fastpeak);
    if (repeat > 1)
        std::printf("fast, best run   %8.3f s   ratio %.3f\n", best, slow > 0 ? best / slow : 0.0);
    std::printf("mixbuf           %s\n", mixsame ? "identical" : "DIFFERS");
    std::printf("revbuf           largest difference %.3e (largest value %.1f)\n", revdiff, revpeak);
    std::printf("margin           the nearest value before rounding lies %.3e from a rounding boundary, "
                "%.1e times the largest difference\n",
                margin, revdiff > 0 ? margin / revdiff : INFINITY);
    if (differ == 0) {
        std::printf("MusBuf           identical, all %d bytes, in %s (FNV-1a 64: %016" PRIx64 ")\n", musbytes,
                    repeat > 1 ? "every run" : "the run", bytehash(refpcm.data(), musbytes));
        return 0;
    }
    std::printf("MusBuf           DIFFERS in %" PRId64 " samples (of %d per run), by up to %d, first at sample %" PRId64
                "\n",
                differ, mussamples, largest, first_at);
    return 1;
}
