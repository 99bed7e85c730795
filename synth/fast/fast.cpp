// The fast render: the straight render's song, on all cores.
//
// The order of work:
//   1. The song streams are read as the straight render reads them (the
//      same walkers, the same bytes rewritten), into a list of notes. For
//      each note, the samples after which its envelope stays 0: the note
//      adds nothing to mixbuf past them, so neither they nor the tone table
//      behind them are worked out.
//   2. The tone tables of all instruments are built at once, one table per
//      task, each from its own copy of the partial bank, one double per
//      sample (both channels of a table are equal), each as far as a note
//      hears it.
//   3. The song, a chunk of frames at a time, each channel on a thread of
//      its own: the notes of instruments 0 to 4, in the song's note order,
//      so each sample receives the same additions in the same order as in
//      mixbuf in the straight render; the reverb of those (reverb.cpp); the
//      notes of instruments 5 to 7; the conversion to PCM. The chunk never
//      leaves the cache, and mixbuf and revbuf, a quarter of a gigabyte the
//      system would first have to hand out, are left untouched unless asked
//      for (fastopts::keep).
// A song too short for the reverb's start states, or whose tables do not
// fit in sampbuf at once, goes through mixbuf and revbuf instead: tables in
// groups that fit, then the notes, the reverb and the conversion over the
// whole song in the straight render's order.
// Tone tables, notes and the conversion give exactly the straight render's
// doubles, and so the mix is the same to the last bit; only the reverb is
// rounded differently (reverb.cpp says by how much).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "fast.h"
#include "songwalk.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

using namespace fast;

namespace {

// Seconds since `t`, a reading of thread_clock().
double since(double t)
{
    return thread_clock() - t;
}

// Instruments 0 to 4 reach the reverb; the rest are added after it.
constexpr int32_t wetinsts = 5;

// Room of the lists below; a song beyond them is rendered straight.
constexpr int32_t notecap = 32768;
constexpr int32_t tonecap = 4096;

// Threads that build tone tables at once, each with a bank of its own.
constexpr int32_t tablethreads = 8;

// Samples of a tone table per kernel call: a multiple of every kernel's
// block of samples, so that no call but the last runs past its end.
constexpr int32_t toneslice = 4096;

// The song as read from the streams: instrument i's tones are
// tonevalues[firsttone[i]] to tonevalues[firsttone[i + 1] - 1], its notes
// notes[firstnote[i]] to notes[firstnote[i + 1] - 1].
int32_t tonevalues[tonecap];
int32_t firsttone[instcount + 1];
noteplace notes[notecap];
int32_t notetone[notecap];  // index of each note's tone in tonevalues
int32_t firstnote[instcount + 1];

// Samples of each tone's table that some note hears, and where in sampbuf
// the table starts, in doubles.
int32_t toneneed[tonecap];
int64_t tonestart[tonecap];

// Where the stepped ramps of each note stand, one row per channel thread.
rampstate ramprows[2][notecap];

// The banks of the threads that build tone tables: as makebank writes
// them, and laid out one array per field.
alignas(64) partial banks[tablethreads][freqcap];
alignas(64) double bankfields[tablethreads][6][freqcap + bankpad];

// A chunk of one channel: its mix and its reverb; and its combs.
alignas(64) double chunkmix[2][songchunk];
alignas(64) double chunkrev[2][songchunk];
chanreverb reverbs[2];

// Reads the tone lists and counts the notes, changing nothing; false when
// the song does not fit the lists above.
bool scansong(const synthbase *b)
{
    const int8_t *tones = b->toneptr;
    const uint8_t *lens = b->lenptr;
    const int8_t *values = b->noteptr;
    int32_t ntones = 0, nnotes = 0;
    for (int32_t i = 0; i < instcount; ++i) {
        firsttone[i] = ntones;
        int32_t sum = 0;
        for (;;) {
            sum += *tones++;
            if (sum < 0)
                break;
            if (ntones == tonecap)
                return false;
            tonevalues[ntones++] = sum;
        }
        const int32_t tracks = tones[-1] + 129;
        for (int32_t t = 0; t < tracks; ++t) {
            for (;;) {
                const int32_t span = eventlen(lens);
                nnotes += *values++ >= 1;
                if (span == 0)
                    break;
            }
        }
    }
    firsttone[instcount] = ntones;
    return nnotes <= notecap;
}

// Exponent of the lowest set bit of v (finite, not 0): v is an odd
// multiple of 2 to that power. Read from the bits rather than with frexp
// and ldexp, which are library calls: |v| is the 52 stored bits, with the
// leading 1 where the exponent field is not 0, times 2^(field - 1075)
// (2^-1074 for subnormals). The lowest set bit is counted half by half, as
// a 64-bit count is a library call on 32-bit x86.
int32_t lowbit(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int32_t field = static_cast<int32_t>(bits >> 52) & 0x7ff;
    const uint64_t mant = (bits & ((uint64_t{1} << 52) - 1)) | (field ? uint64_t{1} << 52 : 0);
    const uint32_t low = static_cast<uint32_t>(mant);
    const int32_t zeros = low ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(mant >> 32));
    return (field ? field : 1) - 1075 + zeros;
}

// 2^k for k from -1022 up; infinity past the largest double.
double pow2(int32_t k)
{
    const uint64_t bits = static_cast<uint64_t>(std::min(k + 1023, 2047)) << 52;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Whether start + n * step is, for every n from 0 to count, exactly the
// value that n additions of step to start give. So it is when start and
// step are multiples of one power of two 2^u and every value stays below
// 2^(u + 53) in size: then every sum and product is a double, exactly.
bool exactramp(double start, double step, int32_t count)
{
    if (!std::isfinite(start) || !std::isfinite(step))
        return false;
    int32_t unit = INT32_MAX;
    if (start != 0)
        unit = lowbit(start);
    if (step != 0)
        unit = std::min(unit, lowbit(step));
    if (unit == INT32_MAX)
        return true;
    const double most = std::fabs(start) + std::fabs(step) * count;
    return most < pow2(unit + 52);
}

// The first n in [0, count] from which start + n * step stays at or below
// 0, for a ramp that exactramp accepts and a step not above 0.
int32_t ramplow(double start, double step, int32_t count)
{
    if (start <= 0)
        return 0;
    if (step == 0)
        return count;
    double guess = std::ceil(start / -step);
    int32_t n = guess < count ? static_cast<int32_t>(guess) : count;
    while (n > 0 && start + static_cast<double>(n - 1) * step <= 0)
        --n;
    while (n < count && start + static_cast<double>(n) * step > 0)
        ++n;
    return n;
}

// Samples of a note before its envelope, min(one, max(0, min(r, a))),
// stays 0 for good: where a ramp that never rises reaches 0. Without
// ramps formed directly, the whole note.
int32_t soundlength(const noteplace &n)
{
    if (!n.direct || !(n.one >= 0))
        return n.length;
    int32_t end = n.length;
    if (n.release <= 0)
        end = std::min(end, ramplow(n.ramp0, n.release, n.length));
    if (n.attack <= 0)
        end = std::min(end, ramplow(0.0, n.attack, n.length));
    return end;
}

// Whether every value of the instrument's tone tables is finite, as its
// parameters alone show: amplitude factors in [0, 1], ratios of at least
// 1 and bounded amplitudes, and a saturation whose divisor stays above 0.
// Only then may a table stop where the notes stop hearing it: a note adds
// table value times an envelope of 0 there, which changes nothing in
// mixbuf for a finite value, but would for an infinite one.
bool finitetables(const instparam &ip)
{
    const double low = std::min(ip.decay, ip.decay + ip.decayvar);
    const double high = std::max(ip.decay, ip.decay + ip.decayvar);
    return ip.groups >= 1 && ip.partials >= 1 && low >= 0 && high <= 1 && ip.spread >= 0 && ip.spread <= 1024 &&
           ip.harmonic >= 0 && ip.harmonic <= 1 && std::fabs(ip.tilt) <= 64 && std::isfinite(ip.detune) &&
           ip.drive >= 1 && std::isfinite(ip.drive);
}

// Places the tone tables in sampbuf, in instrument order, in groups that
// fit together; group g is instruments groupstart[g] to
// groupstart[g + 1] - 1. Returns the count.
int32_t plantables(int32_t *groupstart)
{
    constexpr int64_t room = 2 * static_cast<int64_t>(sampframes);
    auto tableroom = [](int32_t t) { return (toneneed[t] + 7) / 8 * 8; };  // tables start on 64 bytes
    int32_t groups = 0;
    int64_t used = 0;
    for (int32_t i = 0; i < instcount; ++i) {
        int64_t need = 0;
        for (int32_t t = firsttone[i]; t < firsttone[i + 1]; ++t)
            need += tableroom(t);
        if (i == 0 || used + need > room) {
            groupstart[groups++] = i;
            used = 0;
        }
        for (int32_t t = firsttone[i]; t < firsttone[i + 1]; ++t) {
            tonestart[t] = used;
            used += tableroom(t);
        }
    }
    groupstart[groups] = instcount;
    return groups;
}

double dmin(double a, double b)
{
    return a < b ? a : b;
}

double dmax(double a, double b)
{
    return a > b ? a : b;
}

// Builds tone `t` (an index into tonevalues) of instrument `i` with bank
// `worker`; each slice of it adds its share of `units` to the progress.
void buildtone(const synthbase *b, const instparam *inst, int32_t i, int32_t t, int32_t worker, simdset s,
               double units)
{
    const instparam *ip = inst + i;
    synthbase ib = *b;
    ib.instptr = ip;
    partial *bank = banks[worker];
    const int32_t count = makebank(&ib, tonevalues[t], bank);

    double(*field)[freqcap + bankpad] = bankfields[worker];
    bankrows rows{field[0], field[1], field[2], field[3], field[4], field[5], field[4],
                  (count + bankpad - 1) / bankpad * bankpad};
    for (int32_t k = 0; k < rows.count; ++k) {
        const partial q = k < count ? bank[k] : partial{};
        rows.rotre[k] = q.rot[0];
        rows.rotim[k] = q.rot[1];
        rows.oscre[k] = q.osc[0];
        rows.oscim[k] = q.osc[1];
        rows.ramp1[k] = q.ramp[0];
        rows.ramp2[k] = q.ramp[1];
    }

    tonespec tone{envkind::ramps,
                  static_cast<double>(ip->slope1) * static_cast<double>(ip->sweep1),
                  static_cast<double>(ip->slope2) * static_cast<double>(ip->sweep2),
                  ip->drive,
                  static_cast<double>(count),
                  b->one[0],
                  toneneed[t]};
    if (tone.step1 == 0 && tone.step2 == 0) {
        // Neither ramp moves, so each partial's clamped envelope is the
        // same at every sample: work it out once, in place of ramp 1.
        tone.kind = envkind::unity;
        for (int32_t k = 0; k < rows.count; ++k) {
            double e = dmin(rows.ramp1[k], rows.ramp2[k]);
            e = dmax(e, 0.0);
            e = dmin(e, tone.one);
            rows.env[k] = e;
            if (k < count && e != 1.0)
                tone.kind = envkind::fixed;
        }
    }
    // A slice of the table at a time: the bank carries each partial from one
    // call to the next, so the doubles are those of one call. The browser
    // runs a long call to the end in the code it entered with, its quick
    // first compile; its optimised code takes over at the next call.
    double *out = sampbuf + tonestart[t];
    for (int32_t n = 0; n < toneneed[t]; n += toneslice) {
        tone.samples = std::min(toneslice, toneneed[t] - n);
        tonetable(s, rows, tone, out + n);
        thread_progress(static_cast<int32_t>(units * tone.samples / toneneed[t]));
    }
}

// Builds the tone tables of instruments [first, end), the costliest first;
// each table adds its share of `units` to the render's progress.
void buildtables(const synthbase *b, const instparam *inst, int32_t first, int32_t end, int32_t threads,
                 simdset s, int32_t units)
{
    struct tonetask {
        int32_t inst, tone;
        double cost;
    };
    static tonetask tasks[tonecap];
    int32_t count = 0;
    for (int32_t i = first; i < end; ++i) {
        const instparam &ip = inst[i];
        const bool still = ip.slope1 * ip.sweep1 == 0 && ip.slope2 * ip.sweep2 == 0;
        for (int32_t t = firsttone[i]; t < firsttone[i + 1]; ++t) {
            if (toneneed[t] > 0)  // a tone no note hears needs no table
                tasks[count++] = {i, t, double(ip.groups) * ip.partials * toneneed[t] * (still ? 0.6 : 1.0)};
        }
    }
    std::sort(tasks, tasks + count, [](const tonetask &x, const tonetask &y) { return x.cost > y.cost; });
    double whole = 0;
    for (int32_t k = 0; k < count; ++k)
        whole += tasks[k].cost;
    const double perunit = whole > 0 ? units / whole : 0.0;
    parallel(std::min(threads, tablethreads), count, [&](int32_t k, int32_t worker) {
        buildtone(b, inst, tasks[k].inst, tasks[k].tone, worker, s, tasks[k].cost * perunit);
    });
}

// Adds channel c of notes [first, end), over frames [from, to), into
// out[0] to out[to - from - 1], in note order; the thread's ramp row is
// `row`.
void mixnotes(simdset s, int32_t first, int32_t end, int32_t c, int32_t from, int32_t to, double *out, int32_t row)
{
    for (int32_t i = first; i < end; ++i) {
        const noteplace &n = notes[i];
        const int32_t a = std::max(from, n.start), z = std::min(to, n.start + n.sound);
        if (a < z)
            placepart(s, n, c, a - n.start, z - n.start, out + (a - from), &ramprows[row][i]);
    }
}

// What the pass along the song needs to know, and what it measured.
struct songpass {
    const synthbase *b;
    simdset simd;
    int32_t frames;           // frames of the song, reverb and conversion
    int32_t end;              // frames of mix worked out
    bool keep;                // leave the mix and the reverb in mixbuf and revbuf
    int32_t warmunits;        // progress of a channel's start states
    int32_t chunkunits;       // progress of a chunk of a channel
    double warm[2], notes[2], reverb[2], pcm[2];  // seconds per channel thread
};

// The reverb's input from the notes, worked out by the thread with ramp
// row `row`.
struct wetsource {
    simdset simd;
    int32_t row;
};

void wetmix(void *context, int32_t c, int32_t from, int32_t to, double *out)
{
    const wetsource *w = static_cast<const wetsource *>(context);
    std::memset(out, 0, sizeof(double) * (to - from));
    mixnotes(w->simd, firstnote[0], firstnote[wetinsts], c, from, to, out, w->row);
}

// The reverb's input from mixbuf.
void wetmixbuf(void *, int32_t c, int32_t from, int32_t to, double *out)
{
    takechannel(mixbuf, c, from, to - from, out);
}

// Channel c of the song, start to end.
void channelpass(songpass &p, int32_t c)
{
    chanreverb &r = reverbs[c];
    double t = thread_clock();
    wetsource src{p.simd, c};
    reverbstart(p.b, p.frames, c, p.simd, &r, wetmix, &src);
    p.warm[c] = since(t);
    thread_progress(p.warmunits);

    const xreal clip = p.b->clip;
    double *mix = chunkmix[c], *rev = chunkrev[c];
    for (int32_t c0 = 0; c0 < p.end; c0 += songchunk) {
        const int32_t count = std::min(songchunk, p.end - c0);
        const int32_t heard = std::clamp(p.frames - c0, 0, count);
        t = thread_clock();
        wetmix(&src, c, c0, c0 + count, mix);
        const double t1 = thread_clock();
        reverbrun(&r, c, mix, heard, rev);
        const double t2 = thread_clock();
        mixnotes(p.simd, firstnote[wetinsts], firstnote[instcount], c, c0, c0 + count, mix, c);
        const double t3 = thread_clock();
        topcm(clip, mix, rev, heard, MusBuf + 2 * static_cast<int64_t>(c0) + c);
        if (p.keep) {
            putchannel(mixbuf, c, c0, count, mix);
            putchannel(revbuf, c, c0, heard, rev);
        }
        const double t4 = thread_clock();
        p.notes[c] += (t1 - t) + (t3 - t2);
        p.reverb[c] += t2 - t1;
        p.pcm[c] += t4 - t3;
        thread_progress(p.chunkunits);
    }
}

// Adds notes [first, end) into mixbuf, each channel on a thread of its own.
void addnotes(simdset s, int32_t first, int32_t end, int32_t span, int32_t threads)
{
    if (first == end)
        return;
    parallel(threads, 2, [&](int32_t c, int32_t) {
        double *mix = chunkmix[c];
        for (int32_t c0 = 0; c0 < span; c0 += songchunk) {
            const int32_t count = std::min(songchunk, span - c0);
            takechannel(mixbuf, c, c0, count, mix);
            mixnotes(s, first, end, c, c0, c0 + count, mix, c);
            putchannel(mixbuf, c, c0, count, mix);
        }
    });
}

// The reverb of mixbuf into revbuf: each channel on a thread of its own
// where the song is long enough, else one comb after another. Returns the
// parts it ran in at once (0: one comb after another).
int32_t mixbufreverb(const synthbase *b, int32_t frames, int32_t threads, simdset s)
{
    if (!reverbsplits(b, frames)) {
        reverbchain(b, frames, s);
        return 0;
    }
    parallel(threads, 2, [&](int32_t c, int32_t) {
        reverbstart(b, frames, c, s, &reverbs[c], wetmixbuf, nullptr);
        double *mix = chunkmix[c], *rev = chunkrev[c];
        for (int32_t c0 = 0; c0 < frames; c0 += songchunk) {
            const int32_t count = std::min(songchunk, frames - c0);
            takechannel(mixbuf, c, c0, count, mix);
            reverbrun(&reverbs[c], c, mix, count, rev);
            putchannel(revbuf, c, c0, count, rev);
        }
    });
    return 2;
}

// Asks for the large storage areas to be backed by huge pages where the
// system offers them on request: the render is the first to touch this
// storage, and at 4 KiB a page, taking it page by page costs more than the
// conversion itself. Only a hint; nothing else changes.
void askhugepages()
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    static bool asked = false;
    if (asked)
        return;
    asked = true;
    const struct {
        void *area;
        size_t bytes;
    } areas[] = {{mixbuf, sizeof mixbuf}, {revbuf, sizeof revbuf}, {sampbuf, sizeof sampbuf}, {MusBuf, sizeof MusBuf}};
    constexpr uintptr_t huge = uintptr_t{1} << 21;
    for (const auto &a : areas) {
        const uintptr_t first = (reinterpret_cast<uintptr_t>(a.area) + huge - 1) & ~(huge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(a.area) + a.bytes) & ~(huge - 1);
        if (first < end)
            madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
#endif
}

}  // namespace

void synthfast(synthbase *b, int32_t frames, const fastopts &opts, faststages *stages)
{
    const double start = thread_clock();
    faststages st;
    fpuset();
    thread_progress_reset();
    askhugepages();
    st.simd = pickset(opts.simd);
    int32_t threads = opts.threads > 0 ? opts.threads : thread_count();
    threads = std::clamp(threads, 1, maxthreads);
    st.threads = threads;
    const simdset s = st.simd;

    const instparam *inst = b->instptr;
    if (!scansong(b)) {
        synth(b, frames);
        thread_progress(thread_progress_whole);
        st.threads = 1;
        st.total = since(start);
        if (stages)
            *stages = st;
        return;
    }

    // The streams, read as the straight render reads them.
    int32_t count = 0, span = 0;
    for (int32_t i = 0; i < instcount; ++i) {
        firstnote[i] = count;
        walktones(b, [](int32_t) {});
        const instparam *ip = b->instptr;
        const int32_t tones = firsttone[i];
        const bool stops = finitetables(*ip);
        for (int32_t t = firsttone[i]; t < firsttone[i + 1]; ++t)
            toneneed[t] = stops ? 0 : ip->length;
        walktracks(b, [&](double *at, int32_t tone, int32_t velocity, int32_t gate) {
            noteplace &n = notes[count];
            notetone[count] = tones + tone;
            ramprows[0][count] = ramprows[1][count] = {INT32_MAX, 0.0, 0.0};
            ++count;
            n.start = static_cast<int32_t>((at - mixbuf) / 2);
            n.length = ip->length;
            const double gain = static_cast<double>(ip->volume) * velocity;
            n.gain[0] = gain * (b->one[0] - static_cast<double>(ip->pan));
            n.gain[1] = gain * (b->one[1] + static_cast<double>(ip->pan));
            n.release = ip->release;
            n.attack = ip->attack;
            n.ramp0 = b->one[0] - gate * n.release;
            n.one = b->one[0];
            n.direct = exactramp(n.ramp0, n.release, n.length) && exactramp(0.0, n.attack, n.length);
            n.sound = stops ? soundlength(n) : n.length;
            toneneed[tones + tone] = std::max(toneneed[tones + tone], n.sound);
            span = std::max(span, n.start + n.sound);
        });
    }
    firstnote[instcount] = count;
    int32_t groupstart[instcount + 1];
    const int32_t groups = plantables(groupstart);
    for (int32_t i = 0; i < count; ++i)
        notes[i].table = sampbuf + tonestart[notetone[i]];
    st.streams = since(start);

    if (groups == 1 && reverbsplits(b, frames)) {
        // All tables at once, then the song chunk by chunk. For the
        // progress the two take half the work each (on one thread in the
        // browser, 1.8 and 1.6 s); along the song, each channel's start
        // states count as much as two chunks of its frames (0.09 of 1.6 s).
        double t = thread_clock();
        buildtables(b, inst, 0, instcount, threads, s, thread_progress_whole / 2);
        st.tables = since(t);
        t = thread_clock();
        songpass p{b, s, frames, opts.keep ? std::max(frames, span) : frames, opts.keep, 0, 0, {}, {}, {}, {}};
        const int32_t chunks = (p.end + songchunk - 1) / songchunk;
        p.chunkunits = thread_progress_whole / 2 / (2 * (chunks + 2));
        p.warmunits = 2 * p.chunkunits;
        parallel(threads, 2, [&](int32_t c, int32_t) { channelpass(p, c); });
        st.song = since(t);
        st.reverbparts = 2;
        for (int32_t c = 0; c < 2; ++c) {
            st.warm += p.warm[c];
            st.notes += p.notes[c];
            st.reverb += p.reverb[c];
            st.pcm += p.pcm[c];
        }
    } else {
        // Through mixbuf and revbuf, in the straight render's order: each
        // group's tables, its notes before the reverb, the reverb once the
        // wet instruments' notes are all in, its notes after the reverb.
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t first = groupstart[g], end = groupstart[g + 1];
            const int32_t split = std::clamp(wetinsts, first, end);
            double t = thread_clock();
            buildtables(b, inst, first, end, threads, s, 0);
            st.tables += since(t);
            t = thread_clock();
            addnotes(s, firstnote[first], firstnote[split], span, threads);
            st.notes += since(t);
            if (first < wetinsts && wetinsts <= end) {
                t = thread_clock();
                st.reverbparts = mixbufreverb(b, frames, threads, s);
                st.reverb += since(t);
            }
            t = thread_clock();
            addnotes(s, firstnote[split], firstnote[end], span, threads);
            st.notes += since(t);
        }
        const double t = thread_clock();
        const xreal clip = b->clip;
        parallel(threads, (frames + songchunk - 1) / songchunk, [&](int32_t c, int32_t) {
            const int32_t last = 2 * std::min(frames, (c + 1) * songchunk);
            for (int32_t k = 2 * c * songchunk; k < last; ++k)
                MusBuf[k] = pcmsample(clip, mixbuf[k], revbuf[k]);
        });
        st.pcm = since(t);
        st.song = st.notes + st.reverb + st.pcm;
    }
    thread_progress(thread_progress_whole);
    st.total = since(start);
    if (stages)
        *stages = st;
}

void synth()
{
    synthfast(&base, musframes, fastopts{}, nullptr);
}
