// fast.h - the pieces of the fast render: its vector kernels, one version
// per instruction set (simd.cpp), and the drivers that share them out
// over the threads (fast.cpp, reverb.cpp).
//
// Every kernel computes, lane by lane, the same double operations in the
// same order whatever the width of its vectors, so all instruction sets give
// the same doubles.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "fastsynth.h"
#include "threads.h"

namespace fast {

// --- Tone tables -------------------------------------------------------

// Partials are padded with silent ones to a multiple of this, the most
// partials a kernel takes in one pass.
constexpr int32_t bankpad = 32;

// A partial bank laid out one array per field, each `count` long (a
// multiple of bankpad; the padding partials are all zero).
struct bankrows {
    double *rotre, *rotim;    // per-sample complex multiplier
    double *oscre, *oscim;    // current complex value
    double *ramp1, *ramp2;    // the two envelope ramps
    double *env;              // the clamped envelope, where it never changes
    int32_t count;
};

// How a tone's envelopes behave over its samples.
enum class envkind : int32_t {
    ramps,     // at least one ramp moves: clamp min(ramp1, ramp2) every sample
    fixed,     // neither moves: every partial keeps its clamped value env[i]
    unity,     // neither moves and every env[i] is exactly 1
};

// Samples of one tone table: the sum over the bank of envelope times the
// real part of each oscillator after its rotation, saturated, one double
// per sample into `out` (`samples` of them). Advances the bank.
struct tonespec {
    envkind kind;
    double step1, step2;      // per-sample steps of the two ramps
    double drive;             // saturation amount
    double parts;             // partial count of the unpadded bank
    double one;               // the context block's 1.0
    int32_t samples;
};
void tonetable(simdset s, const bankrows &bank, const tonespec &tone, double *out);

// --- Notes -------------------------------------------------------------

// One note, as the note loop of the straight render sees it.
struct noteplace {
    const double *table;      // the tone table, one double per sample
    int32_t start;            // frame of the note's first sample
    int32_t length;           // samples
    int32_t sound;            // samples before its envelope stays 0 for good
    double gain[2];           // left and right gains
    double release, attack;   // ramp steps
    double ramp0;             // release ramp at the first sample
    double one;               // the context block's 1.0, the envelope's ceiling
    bool direct;              // the ramps' values can be formed directly (see fast.cpp)
};

// Where a note's ramps stand when they must be stepped one addition at a
// time: their values before sample `at`.
struct rampstate {
    int32_t at;
    double release, attack;
};

// Adds samples [from, to) of the note, at the gain of `channel`, into
// out[0] to out[to - from - 1]. `ramps` carries the stepped ramps from one
// call to the next; calls that go on where the last one stopped step no
// sample twice.
void placepart(simdset s, const noteplace &n, int32_t channel, int32_t from, int32_t to, double *out,
               rampstate *ramps);

// --- Reverb combs ------------------------------------------------------

// Each comb's delay line is a ring of its length plus this many doubles,
// which repeat its first ones so that a vector read may run past the end.
constexpr int32_t ringpad = 8;

// Up to eight combs on one channel, run side by side.
struct combset {
    int32_t count;            // combs in use
    double *ring[8];          // delay lines, ring[l][k] for k < length[l] + ringpad
    int32_t length[8];        // delay in samples
    int32_t pos[8];           // position in the ring of the next read and write
    double gain[8];           // feedback gain
    double state[2][8];       // the feedback band-pass's two low-passes, times the gain
};

// Coefficients of the two band-passes and the comb level, as doubles.
struct combcoefs {
    double inhi, inlo, fbhi, fblo, level;
};

// `frames` frames of every comb of `count` sets on one channel. The combs
// share their input: x[n] band-passed, with the band-pass's two states in
// band[0] and band[1], carried from call to call; y receives it. Each
// comb's delayed signal is added to acc[n], comb by comb in set order.
void runcombs(simdset s, combset *sets, int32_t count, const double *x, double *y, int32_t frames, double *band,
              double *acc, const combcoefs &k);

// The widest vector of the set, in doubles; runcombs runs sets of exactly
// this many combs with vectors, others comb by comb.
int32_t lanes(simdset s);

// The set the fast render uses when asked for `want`.
simdset pickset(simdset want);

// One channel of a double-frame area (mixbuf, revbuf), frames [from,
// from + count), to and from one value per frame.
inline void takechannel(const double *area, int32_t c, int32_t from, int32_t count, double *out)
{
    const double *a = area + 2 * static_cast<int64_t>(from) + c;
    for (int32_t n = 0; n < count; ++n)
        out[n] = a[2 * n];
}

inline void putchannel(double *area, int32_t c, int32_t from, int32_t count, const double *in)
{
    double *a = area + 2 * static_cast<int64_t>(from) + c;
    for (int32_t n = 0; n < count; ++n)
        a[2 * n] = in[n];
}

// --- The conversion -----------------------------------------------------

// `count` samples of one channel into every second value from pcm on
// (MusBuf's frames): pcmsample(clip, mix[n], rev[n]) into pcm[2n].
void topcm(xreal clip, const double *mix, const double *rev, int32_t count, int16_t *pcm);

// --- The reverb (reverb.cpp) --------------------------------------------

// Frames the song is taken at a time, from the notes to the conversion.
constexpr int32_t songchunk = 16384;

// A channel's input to the reverb, frames [from, to): the mix of the
// instruments that reach it. fast.cpp provides it.
using wetinput = void (*)(void *context, int32_t channel, int32_t from, int32_t to, double *out);

// The 48 combs of one channel, run along the song a chunk at a time.
struct chanreverb {
    combset sets[combcount / 2];
    int32_t rows;             // sets in use
    double band[2];           // the shared input band-pass's states
    double first[2];          // what the first comb's own start states add to them (see reverb.cpp)
    combcoefs coefs;
    simdset simd;
};

// Whether the combs of a song of `frames` frames can start from states
// found from the song's end (reverbstart); if not, reverbchain runs them.
bool reverbsplits(const synthbase *b, int32_t frames);

// Channel c's combs as they stand at the song's start. In the straight
// render each comb starts from what the comb before it, on the other
// channel, left at the song's end; that state is found here by running
// that comb from silence over the song's last frames.
void reverbstart(const synthbase *b, int32_t frames, int32_t channel, simdset s, chanreverb *r, wetinput wet,
                 void *context);

// The next `count` frames (at most songchunk) of the channel's reverb from
// its input x into rev.
void reverbrun(chanreverb *r, int32_t channel, const double *x, int32_t count, double *rev);

// The whole reverb of mixbuf into revbuf, one comb after another, each
// from the states the one before it left, as the straight render runs
// them: for songs too short for reverbstart.
void reverbchain(const synthbase *b, int32_t frames, simdset s);

// --- Threads -----------------------------------------------------------

// Most threads the fast render starts.
constexpr int32_t maxthreads = 64;

// Runs task(i, worker) for i = 0 to tasks - 1, each once, on up to
// `threads` threads, the calling one among them; `worker` is the number of
// the thread running the task, below `threads`. Tasks are taken in order
// of i as threads come free. Every thread starts with the render's
// floating-point state, and all are joined before it returns; a thread
// that cannot be started leaves its share to the others.
template <class Task>
void parallel(int32_t threads, int32_t tasks, Task &&task)
{
    struct work {
        std::atomic<int32_t> next;
        int32_t tasks;
        Task *task;
    };
    struct worker {
        work *shared;
        int32_t number;
    };
    auto loop = [](void *w) {
        const worker *me = static_cast<worker *>(w);
        fpuset();
        for (int32_t i = me->shared->next.fetch_add(1); i < me->shared->tasks; i = me->shared->next.fetch_add(1))
            (*me->shared->task)(i, me->number);
    };
    work shared{{0}, tasks, &task};
    const int32_t count = std::max(1, std::min({threads, tasks, maxthreads}));
    worker workers[maxthreads];
    workerthread pool[maxthreads];
    int32_t started = 1;
    for (; started < count; ++started) {
        workers[started] = {&shared, started};
        if (!thread_start(&pool[started], loop, &workers[started]))
            break;
    }
    workers[0] = {&shared, 0};
    loop(&workers[0]);
    for (int32_t w = 1; w < started; ++w)
        thread_join(&pool[w]);
}

}  // namespace fast
