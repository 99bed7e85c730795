// The fast render's reverb: the same 96 combs over the same mix, in double
// precision, side by side in vectors, each channel on a thread of its own.
//
// In the straight render each comb starts from the delay line and filter
// states the previous comb left at the end of the song, so the combs form
// one chain 736 million steps long. But a comb forgets its past: its loop
// holds a feedback gain of at most 0.9008 once every 1793 frames or more,
// and a band-pass of gain below 1, so whatever state it had falls by at
// least 5.8e-5 nepers a frame. Over `warmframes` = 2^19 frames (11.9 s)
// that is a factor of 6e-14: with the stored song, the reverb then comes
// as close to the straight one as its rounding lets it (2e-12 in output
// units); from 2^18 frames it is 6e-7 off, more than the margin that keeps
// the MusBufs equal. So each comb starts the song with the state the comb
// before it reaches over the song's last `warmframes` frames, run from
// silence; comb 0 starts from silence, as in the chain. The combs of a
// channel then run side by side over the whole song, eight (four, two) to
// a vector, beside the notes and the conversion of the same frames, and
// the two channels run on threads of their own. Nothing of this depends on
// the number of threads or the width of the vectors.
//
// The input band-pass is the same for every comb of a channel, so it runs
// once per channel here. In the straight render each comb starts it from
// the states the comb before it left at the song's end, which are those of
// the other channel's input there, whatever came before; only comb 0
// starts it from 0. The channel's band-pass therefore starts from the
// other channel's states at the song's end, and comb 0 runs, over the
// first chunk, a second comb of its own beside it, fed with what starting
// from 0 adds to its input, and then takes that comb's states into its
// own: the combs are linear, so the sum is comb 0 as it would have run.
// The addition falls by 1% a frame and is gone long before the chunk ends;
// for a song that ends in silence (the stored one) it is 0.
//
// What changes against the straight render is the rounding: doubles
// instead of 80-bit intermediates, no (v + 1) - 1 step (a flush of tiny
// results to zero keeps the filters clear of denormal numbers instead),
// and the comb outputs summed per frame before they are scaled by the
// level. The reverb differs from the straight one by about 10^-12 in output
// units, which moves a 16-bit sample only where the sum lies that close to
// a rounding boundary.
#include <algorithm>
#include <cstring>

#include "fast.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define FAST_MXCSR 1
#else
#define FAST_MXCSR 0
#endif

namespace fast {
namespace {

// Frames a comb runs from silence to reach the state it has at a frame.
constexpr int32_t warmframes = 1 << 19;

// Room for one comb's ring: the longest candidate length (pickcombs counts
// down from 3328) and the pad.
constexpr int32_t ringroom = 3328 + ringpad;

// Combs per channel: they alternate, left first.
constexpr int32_t perchannel = combcount / 2;

alignas(64) double rings[2][perchannel][ringroom];
alignas(64) double firstring[ringroom];  // comb 0's second comb

// Per channel: the input, the band-passed input and the comb sums of a chunk.
alignas(64) double scratch[2][3][songchunk];

void setcomb(combset &set, int32_t l, double *ring, const combrec &c, int32_t frame)
{
    std::memset(ring, 0, sizeof(double) * ringroom);
    set.ring[l] = ring;
    set.length[l] = c.length;
    set.pos[l] = frame % c.length;
    set.gain[l] = static_cast<double>(c.gain);
    for (double *s : set.state)
        s[l] = 0.0;
}

// Gives comb l of the set a new feedback gain. The feedback band-pass's
// states are kept times the gain (kernels.inc), so they are scaled along.
void retune(combset &set, int32_t l, double gain)
{
    if (set.gain[l] != 0) {
        for (double *s : set.state)
            s[l] = s[l] * (gain / set.gain[l]);
    }
    set.gain[l] = gain;
}

// Comb l of the set goes on as comb c, as the straight render's next comb
// takes over the delay line and the feedback states: its ring is the first
// c.length values of the last one's, read from the start, with the pad
// repeated.
void passon(combset &set, int32_t l, const combrec &c)
{
    set.length[l] = c.length;
    set.pos[l] = 0;
    retune(set, l, static_cast<double>(c.gain));
    std::memcpy(set.ring[l] + c.length, set.ring[l], sizeof(double) * ringpad);
}

// Tiny results of the filters become 0 instead of denormal numbers while
// the reverb runs on this thread.
struct flushzero {
#if FAST_MXCSR
    unsigned int saved = _mm_getcsr();
    flushzero()
    {
        _mm_setcsr(saved | 0x8000u);
    }
    ~flushzero()
    {
        _mm_setcsr(saved);
    }
#else
    // No such mode elsewhere (WebAssembly always keeps denormal numbers).
    flushzero() {}
#endif
};

void setcoefs(const synthbase *b, simdset s, chanreverb *r)
{
    r->coefs = {b->inbandhi, b->inbandlo, b->fbbandhi, b->fbbandlo, b->revlevel};
    r->simd = s;
    r->band[0] = r->band[1] = 0.0;
}

// Runs the channel's sets over `count` frames of input x, summing the
// combs' delayed signals into the channel's third scratch row.
double *runsets(chanreverb *r, int32_t channel, const double *x, int32_t count)
{
    double *y = scratch[channel][1], *acc = scratch[channel][2];
    std::memset(acc, 0, sizeof(double) * count);
    flushzero fz;
    runcombs(r->simd, r->sets, r->rows, x, y, count, r->band, acc, r->coefs);
    return acc;
}

}  // namespace

bool reverbsplits(const synthbase *b, int32_t frames)
{
    combrec combs[combcount];
    return frames >= warmframes && pickcombs(b, combs) == combcount;
}

void reverbstart(const synthbase *b, int32_t frames, int32_t channel, simdset s, chanreverb *r, wetinput wet,
                 void *context)
{
    combrec combs[combcount];
    pickcombs(b, combs);  // combcount of them, alternating from the left
    setcoefs(b, s, r);
    const int32_t width = lanes(s);
    r->rows = perchannel / width;

    // Lane l of set g holds the channel's comb m = g * width + l, that is
    // comb j = 2m + channel; first it runs as comb j - 1 (comb 0: as
    // itself, and is then cleared) over the other channel's last frames.
    const int32_t warm = frames - warmframes;
    for (int32_t m = 0; m < perchannel; ++m) {
        combset &set = r->sets[m / width];
        const int32_t j = 2 * m + channel;
        set.count = width;
        setcomb(set, m % width, rings[channel][m], combs[j > 0 ? j - 1 : j], warm);
    }
    double *x = scratch[channel][0];
    for (int32_t c0 = warm; c0 < frames; c0 += songchunk) {
        const int32_t count = std::min(songchunk, frames - c0);
        wet(context, 1 - channel, c0, c0 + count, x);
        runsets(r, channel, x, count);
    }

    // Each comb takes over from comb j - 1, and so does the input
    // band-pass, but for comb 0.
    for (int32_t m = 0; m < perchannel; ++m) {
        combset &set = r->sets[m / width];
        const int32_t l = m % width, j = 2 * m + channel;
        if (j == 0)
            setcomb(set, l, set.ring[l], combs[j], 0);
        else
            passon(set, l, combs[j]);
    }
    r->first[0] = channel == 0 ? -r->band[0] : 0.0;
    r->first[1] = channel == 0 ? -r->band[1] : 0.0;
}

void reverbrun(chanreverb *r, int32_t channel, const double *x, int32_t count, double *rev)
{
    double *acc = runsets(r, channel, x, count);
    if (r->first[0] != 0 || r->first[1] != 0) {
        // Comb 0's second comb: lane 0 of set 0 as it stood before this
        // chunk, cleared, on a silent input whose band-pass starts from
        // what comb 0's own start adds.
        combset &own = r->sets[0];
        combset extra{};
        extra.count = 1;
        extra.ring[0] = firstring;
        extra.length[0] = own.length[0];
        extra.pos[0] = 0;
        extra.gain[0] = own.gain[0];
        std::memset(extra.ring[0], 0, sizeof(double) * ringroom);
        double *silence = scratch[channel][0], *y = scratch[channel][1];
        std::memset(silence, 0, sizeof(double) * count);
        {
            flushzero fz;
            runcombs(simdset::sse2, &extra, 1, silence, y, count, r->first, acc, r->coefs);
        }
        // Both started at position 0 at the song's start and moved on
        // together, so their rings line up.
        for (int32_t k = 0; k < own.length[0] + ringpad; ++k)
            own.ring[0][k] = own.ring[0][k] + extra.ring[0][k];
        for (int32_t f = 0; f < 2; ++f)
            own.state[f][0] = own.state[f][0] + extra.state[f][0];
        r->first[0] = r->first[1] = 0.0;
    }
    for (int32_t n = 0; n < count; ++n)
        rev[n] = acc[n] * r->coefs.level;
}

void reverbchain(const synthbase *b, int32_t frames, simdset s)
{
    combrec combs[combcount];
    const int32_t count = pickcombs(b, combs);
    chanreverb r;
    setcoefs(b, s, &r);
    r.rows = 1;
    combset &set = r.sets[0];
    set = combset{};
    set.count = 1;
    double *ring = rings[0][0];
    std::memset(ring, 0, sizeof(double) * ringroom);
    double *x = scratch[0][0];
    for (int32_t j = 0; j < count; ++j) {
        const combrec &c = combs[j];
        set.ring[0] = ring;
        passon(set, 0, c);
        for (int32_t c0 = 0; c0 < frames; c0 += songchunk) {
            const int32_t n = std::min(songchunk, frames - c0);
            takechannel(mixbuf, c.channel, c0, n, x);
            const double *acc = runsets(&r, 0, x, n);
            for (int32_t i = 0; i < n; ++i) {
                double &v = revbuf[2 * (c0 + i) + c.channel];
                v = v + acc[i] * r.coefs.level;
            }
        }
    }
}

}  // namespace fast
