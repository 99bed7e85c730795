// The fast render's kernels for each instruction set, and the choice among
// them at run time; and the conversion to PCM (topcm), which in WebAssembly
// takes two samples at once. The wider sets are compiled with target options of
// their own, so the rest of the program runs on any x86 processor with
// SSE2; they are called only where the processor reports them.
//
// Elsewhere only the two-lane kernels are built: on wasm32 with 128-bit
// SIMD, clang makes them f64x2 instructions; reports call them "sse2", the
// set of the same width.
//
// FAST_COMPACT (set by the build for the executables judged by their size)
// leaves out the AVX-512 kernels: on 32-bit x86, with eight vector
// registers whatever their width, they rendered the song no faster than the
// AVX2 ones, at several times their size.
#include <algorithm>
#include <cmath>

#include "fast.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#ifndef FAST_COMPACT
#define FAST_COMPACT 0
#endif

namespace fast {

namespace v2 {
#define FAST_LANES 2
#include "kernels.inc"
#undef FAST_LANES
}  // namespace v2

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define FAST_WIDE 1
#if FAST_COMPACT
#define FAST_512 0
#else
#define FAST_512 1
#endif

#pragma GCC push_options
#pragma GCC target("avx2")
namespace v4 {
#define FAST_LANES 4
#include "kernels.inc"
#undef FAST_LANES
}  // namespace v4
#pragma GCC pop_options

#if FAST_512
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace v8 {
#define FAST_LANES 8
#include "kernels.inc"
#undef FAST_LANES
}  // namespace v8
#pragma GCC pop_options
#endif

#else
#define FAST_WIDE 0
#define FAST_512 0
#endif

void tonetable(simdset s, const bankrows &bank, const tonespec &tone, double *out)
{
#if FAST_512
    if (s == simdset::avx512)
        return v8::tonetable(bank, tone, out);
#endif
#if FAST_WIDE
    if (s == simdset::avx2)
        return v4::tonetable(bank, tone, out);
#endif
    (void)s;
    v2::tonetable(bank, tone, out);
}

void placepart(simdset s, const noteplace &n, int32_t channel, int32_t from, int32_t to, double *out,
               rampstate *ramps)
{
#if FAST_512
    if (s == simdset::avx512)
        return v8::placepart(n, channel, from, to, out, ramps);
#endif
#if FAST_WIDE
    if (s == simdset::avx2)
        return v4::placepart(n, channel, from, to, out, ramps);
#endif
    (void)s;
    v2::placepart(n, channel, from, to, out, ramps);
}

void runcombs(simdset s, combset *sets, int32_t count, const double *x, double *y, int32_t frames, double *band,
              double *acc, const combcoefs &k)
{
#if FAST_512
    if (s == simdset::avx512)
        return v8::runcombs(sets, count, x, y, frames, band, acc, k);
#endif
#if FAST_WIDE
    if (s == simdset::avx2)
        return v4::runcombs(sets, count, x, y, frames, band, acc, k);
#endif
    (void)s;
    v2::runcombs(sets, count, x, y, frames, band, acc, k);
}

void topcm(xreal clip, const double *mix, const double *rev, int32_t count, int16_t *pcm)
{
    int32_t n = 0;
#if defined(__wasm_simd128__) && !XREAL_IS_LONG_DOUBLE
    // pcmsamplesoft's shortcut on two samples at once (f64x2.floor, the
    // same tests, the same sum); a pair with a sample outside it takes
    // pcmsample for both.
    const v128_t limit = wasm_f64x2_splat(pcmlimit(clip));
    const v128_t half = wasm_f64x2_splat(0.5), near = wasm_f64x2_splat(0x1p-30), one = wasm_f64x2_splat(1.0);
    for (; n + 2 <= count; n += 2) {
        const v128_t s = wasm_f64x2_add(wasm_v128_load(mix + n), wasm_v128_load(rev + n));
        const v128_t below = wasm_f64x2_floor(s);
        const v128_t f = wasm_f64x2_sub(s, below);
        const v128_t inside = wasm_f64x2_lt(wasm_f64x2_abs(s), limit);
        const v128_t clear = wasm_f64x2_gt(wasm_f64x2_abs(wasm_f64x2_sub(f, half)), near);
        if (wasm_i64x2_bitmask(wasm_v128_and(inside, clear)) == 3) {
            const v128_t up = wasm_v128_and(wasm_f64x2_gt(f, half), one);
            const v128_t v = wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_add(below, up));
            pcm[2 * n] = static_cast<int16_t>(wasm_i32x4_extract_lane(v, 0));
            pcm[2 * n + 2] = static_cast<int16_t>(wasm_i32x4_extract_lane(v, 1));
        } else {
            pcm[2 * n] = pcmsample(clip, mix[n], rev[n]);
            pcm[2 * n + 2] = pcmsample(clip, mix[n + 1], rev[n + 1]);
        }
    }
#endif
    for (; n < count; ++n)
        pcm[2 * n] = pcmsample(clip, mix[n], rev[n]);
}

int32_t lanes(simdset s)
{
    return s == simdset::avx512 && FAST_512 ? 8 : s == simdset::avx2 && FAST_WIDE ? 4 : 2;
}

simdset pickset(simdset want)
{
    const simdset best = simdbest();
    if (want == simdset::best || static_cast<int32_t>(want) > static_cast<int32_t>(best))
        return best;
    return want;
}

}  // namespace fast

simdset simdbest()
{
#if FAST_WIDE
    // The processor's word (CPUID) and the system's (XCR0): a set counts
    // only where the system also saves its registers on a thread switch.
    // Asked directly rather than through the compiler's run-time probe,
    // which is much the larger for the few bits wanted here.
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7)
        return simdset::sse2;
    __cpuid(1, a, b, c, d);
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX))
        return simdset::sse2;
    unsigned xlo, xhi;
    __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
    __cpuid_count(7, 0, a, b, c, d);
    constexpr unsigned ymm = 0x06;  // XMM and YMM state
    constexpr unsigned zmm = 0xe6;  // those, the mask registers and all of ZMM
    if (FAST_512 && (b & bit_AVX512F) && (xlo & zmm) == zmm)
        return simdset::avx512;
    if ((b & bit_AVX2) && (xlo & ymm) == ymm)
        return simdset::avx2;
#endif
    return simdset::sse2;
}

const char *simdname(simdset s)
{
    switch (s) {
    case simdset::best:
        return "best";
    case simdset::sse2:
        return "sse2";
    case simdset::avx2:
        return "avx2";
    case simdset::avx512:
        return "avx512";
    }
    return "?";
}
