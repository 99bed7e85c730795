// synth.h - the song render.
//
// At start-up the show calls fillrand() and then the fast render's synth();
// when synth() returns, MusBuf holds the whole song. Both work on the program's one
// context block `base` and the static areas of storage.h. The routines
// below them take the context block as an argument, so that they can also
// be pointed at other instrument records and streams.
//
// There are two renders of the same song. The straight render here
// (synth(b, frames) and the steps below it) runs on one thread in the
// arithmetic the song is defined by, and is the reference. The fast render
// (fast/fastsynth.h: synth(), synthfast()), which the show runs, uses all
// cores with vector instructions and plain doubles, and gives the same
// MusBuf, byte for byte. It uses this storage and these steps; nothing here
// uses it.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "params.h"
#include "storage.h"
#include "xreal.h"

// Fills randdata from the seed in guid.
void fillrand();

// Renders the whole song into MusBuf with the straight render.
void synthstraight();

// --- The steps of the render -------------------------------------------

// Runs the generator from `state` (s0..s3, updated in place) and XORs
// `count` words into `words`.
void fillrand(uint32_t state[4], uint32_t *words, int32_t count);

// Puts the floating-point unit into the render's state: round to nearest
// with ties to even, 64-bit significand for x87 arithmetic, no exception
// trapped.
void fpuset();

// Set-up values of one partial group, in extended precision.
struct partgroup {
    xreal r;      // unit value of the group's first random word
    xreal rho;    // per-sample amplitude factor
    xreal p;      // raw pitch ratio
    xreal h;      // ratio after the pull to a whole number
    xreal pitch;  // 12 log2 h, semitones above the tone
    xreal amp;    // h^tilt times a signed random value
};

// Group k of the instrument at b->instptr.
partgroup makegroup(const synthbase *b, int32_t k);

// Builds the partial bank of `tone` in freqarr; returns the partial count.
int32_t makebank(const synthbase *b, double tone);

// The same into `bank` (room for groups x partials records).
int32_t makebank(const synthbase *b, double tone, partial *bank);

// Builds the tone's bank and writes the instrument's `length` frames of its
// sample table at `pos` (in sampbuf); returns pos moved past them.
double *makeinst(const synthbase *b, double tone, double *pos);

// Reads an event length (one or two bytes) at p and moves p past it
// (songwalk.cpp).
int32_t eventlen(const uint8_t *&p);

// Renders the instrument at b->instptr into mixbuf and moves all five
// stream cursors on to the next instrument.
void makechan(synthbase *b);

// The two halves of makechan: the tone tables (returns the tone count), then
// the tracks (returns the number of notes placed) and the move to the next
// instrument record.
int32_t maketones(synthbase *b);
int32_t maketracks(synthbase *b);

// One band-pass step: the difference of two one-pole low-passes of x.
// k points at the two coefficients, s at the two states; both cursors are
// left past the entries used.
xreal rfilter(xreal x, const float *&k, double *&s);

// One comb of the reverb, as chosen.
struct combrec {
    int32_t length;    // delay in samples
    int32_t channel;   // 0 left, 1 right
    xreal gain;  // feedback gain
};
constexpr int32_t combcount = 96;

// Chooses the combs of the reverb from randdata into `combs` (room for
// combcount), in the order they run; returns their number.
int32_t pickcombs(const synthbase *b, combrec *combs);

// Runs the reverb over the first `frames` frames of mixbuf into revbuf;
// returns the number of combs run. If `used` is not null, the combs are
// recorded there in the order run (room for combcount).
int32_t reverb(synthbase *b, int32_t frames, combrec *used);

// One output sample: mix + rev in extended precision, clipped to +-clip and
// rounded to the nearest integer, ties to even. The software format's two
// ways of giving it come first; pcmsample is the one of this build's xreal.
#if defined(__SIZEOF_INT128__)
int16_t pcmsampleext(ext80 clip, double mix, double rev);

// The same as pcmsampleext, mostly without it: mix + rev rounded to a
// double, s, is within 2^-38 of the exact sum for |s| below 2^15 (half a
// double's unit there), and the sum rounded to 64 bits within 2^-49 of that;
// a value more than 2^-30 from the nearest half-integer and more than 1
// inside the clip level therefore rounds to the integer that s rounds to.
// The rest (at the clip level or beyond, or near a rounding boundary) take
// every step in the software format.
// The shortcut's bound: clip - 1, rounded down (0 for a clip level below
// 1, 2^15 - 1 for one from 2^15 on). Plain arithmetic, no calls, so that a
// loop over samples works it out once.
inline double pcmlimit(ext80 clip)
{
    const int32_t E = clip.se & 0x7fff;
    if ((clip.se >> 15) != 0 || E < 16383)
        return 0;
    if (E > 16383 + 14)
        return 32767;
    const uint64_t scale = static_cast<uint64_t>(E - 16383 - 52 + 1023) << 52;  // 2^(E - 16383 - 52)
    return static_cast<double>(clip.sig >> 11) * __builtin_bit_cast(double, scale) - 1;
}

inline int16_t pcmsamplesoft(ext80 clip, double mix, double rev)
{
    const double limit = pcmlimit(clip);
    const double s = mix + rev;
    const double below = std::floor(s);
    const double f = s - below;  // exact, in [0, 1)
    if (std::fabs(s) < limit && std::fabs(f - 0.5) > 0x1p-30)
        return static_cast<int16_t>(below + (f > 0.5 ? 1 : 0));
    return pcmsampleext(clip, mix, rev);
}
#endif

#if XREAL_IS_LONG_DOUBLE
inline int16_t pcmsample(xreal clip, double mix, double rev)
{
    xreal v = static_cast<xreal>(mix) + rev;
    if (v >= clip)
        v = clip;
    if (-v >= clip)
        v = -clip;
    return static_cast<int16_t>(xlrint(v));
}
#else
inline int16_t pcmsample(xreal clip, double mix, double rev)
{
    return pcmsamplesoft(clip, mix, rev);
}
#endif

// Converts the first `samples` values of mixbuf + revbuf into MusBuf.
void makepcm(const synthbase *b, int32_t samples);

// The whole render over `frames` frames: instruments 0 to 4, the reverb,
// instruments 5 to 7, the conversion.
void synth(synthbase *b, int32_t frames);

// Puts everything a render changes back to its state at program start:
// mixbuf, revbuf, sampbuf, freqarr, delbuf and MusBuf zero, the tone
// lists and track records as stored, and `base` with its initial cursors.
// randdata and guid, which only fillrand changes, are left as they are.
void synthreset();

// The 64-bit FNV-1a hash of `count` bytes: the fingerprint by which renders
// of the song are compared and stored (synth/data/song.hash).
uint64_t bytehash(const void *data, size_t count);
