// The song's bytes against the last bits of the set-up's exp2, log2, sin and
// cos. Processors differ there: one maker's x87 rounds some of f2xm1's and
// fyl2x's results to the other neighbour than another maker's, and no
// library promises the nearest value. This program defines the four
// functions of the synthesizer's set-up (xreal.h, built with
// INTRO_XREAL_STEPPED_FUNCTIONS) as the correctly rounded value or this
// machine's library's, each result then moved by a number of representable
// values, and renders the whole song with the fast render each way: the
// bytes must be the stored song's every time. A control moves the results
// so far that the song changes, to show that the moves reach the bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "fastsynth.h"
#include "ldbits.h"
#include "songhash.h"

static_assert(XREAL_IS_LONG_DOUBLE, "the functions here are defined on long double");

namespace {

enum fnid { fexp2, flog2, fsin, fcos };
const char *const fnnames[] = {"exp2", "log2", "sin", "cos"};

// How the functions answer during a render.
struct stepping {
    const char *name;
    bool library;    // start from this machine's C library, else from the nearest value
    int32_t up;      // move every result this many values up (down when negative)
    int32_t spread;  // or, when not 0, each by its own number in [-spread, spread]
    uint64_t seed;   // of those numbers, drawn from the function and argument
};

stepping active{"nearest", false, 0, 0, 0};

// The library against the nearest values, call by call, in the render
// that takes the library's results as they are.
struct tally {
    std::mutex lock;
    int64_t calls[4] = {};
    int64_t stepped[4] = {};
    int32_t largest[4] = {};
} libtally;

int32_t drawn(fnid f, ext80 x)
{
    uint64_t z = x.sig ^ (uint64_t{x.se} << 48) ^ (uint64_t{f} << 62) ^ active.seed;
    z += 0x9e3779b97f4a7c15u;  // splitmix64
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return static_cast<int32_t>(z % (2 * static_cast<uint64_t>(active.spread) + 1)) - active.spread;
}

// The number of values from `near` to `lib`, up to 8 either way; 9 beyond.
int32_t distance(ext80 near, ext80 lib)
{
    for (int32_t d = 0; d <= 8; ++d)
        if (same(extstep(near, d), lib) || same(extstep(near, -d), lib))
            return d;
    return 9;
}

// One of the four functions as the active stepping has it answer.
long double answer(fnid f, long double x, long double (*lib)(long double), ext80 (*nearest)(ext80))
{
    const ext80 near = nearest(fromld(x));
    const ext80 from = active.library ? fromld(lib(x)) : near;
    if (active.library && active.up == 0 && active.spread == 0) {
        const int32_t d = distance(near, from);
        const std::lock_guard<std::mutex> hold(libtally.lock);
        ++libtally.calls[f];
        libtally.stepped[f] += d != 0;
        libtally.largest[f] = d > libtally.largest[f] ? d : libtally.largest[f];
    }
    const int32_t n = active.spread ? drawn(f, fromld(x)) : active.up;
    return told(extstep(from, n));
}

}  // namespace

long double xexp2(long double x) { return answer(fexp2, x, exp2l, extexp2); }
long double xlog2(long double x) { return answer(flog2, x, log2l, extlog2); }
long double xsin(long double x) { return answer(fsin, x, sinl, extsin); }
long double xcos(long double x) { return answer(fcos, x, cosl, extcos); }

namespace {

uint64_t render(const stepping &s, std::vector<int16_t> *keep = nullptr)
{
    active = s;
    synthreset();
    synthfast(&base, musframes, fastopts{}, nullptr);
    if (keep)
        keep->assign(MusBuf, MusBuf + mussamples);
    return bytehash(MusBuf, musbytes);
}

}  // namespace

TEST(SetupSteps, TheSongKeepsItsBytes)
{
    // The measured margin: moves of up to 4,096 values, each result its own
    // way or all one way, leave every byte; at 16,384 two samples change
    // by one. The table stays a factor of four inside that, and three
    // orders of magnitude beyond the one value by which processors differ.
    const stepping table[] = {
        {"the nearest values", false, 0, 0, 0},
        {"the nearest values, each moved up to 1,024 either way", false, 0, 1024, 1},
        {"the nearest values, each moved up to 1,024 either way (other draws)", false, 0, 1024, 2},
        {"the nearest values, all moved 1,024 up", false, 1024, 0, 0},
        {"the nearest values, all moved 1,024 down", false, -1024, 0, 0},
        {"this machine's library", true, 0, 0, 0},
        {"this machine's library, each moved up to 1,024 either way", true, 0, 1024, 3},
    };
    for (const stepping &s : table)
        EXPECT_EQ(hex(render(s)), hex(storedhash())) << "the song from " << s.name;

    // This machine's library against the nearest values, for the record:
    // its last bits are its own and fail nothing.
    for (int f = 0; f < 4; ++f)
        std::printf("this machine's %s: %lld calls, %lld a value or more from the nearest (at most %d%s)\n",
                    fnnames[f], static_cast<long long>(libtally.calls[f]),
                    static_cast<long long>(libtally.stepped[f]), libtally.largest[f],
                    libtally.largest[f] > 8 ? ", beyond 8" : "");
}

TEST(SetupSteps, MovesFarEnoughChangeTheSong)
{
    // The control: a million values (2^20) either way change samples, so
    // the moves above did reach the render and its bytes.
    std::vector<int16_t> nearest, moved;
    ASSERT_EQ(hex(render({"the nearest values", false, 0, 0, 0}, &nearest)), hex(storedhash()));
    render({"the nearest values, each moved up to 2^20 either way", false, 0, 1 << 20, 1}, &moved);
    int64_t differ = 0;
    int32_t largest = 0;
    for (size_t i = 0; i < nearest.size(); ++i) {
        const int32_t d = std::abs(nearest[i] - moved[i]);
        differ += d != 0;
        largest = d > largest ? d : largest;
    }
    std::printf("moved up to 2^20 values: %lld samples differ, by at most %d\n", static_cast<long long>(differ),
                largest);
    EXPECT_GT(differ, 0);
}
