// The software extended format (extended.h) against the x87 itself: each
// operation bit for bit on a table of edge cases and a random sweep, the
// transcendental functions against correctly rounded values on every
// argument the song's set-up gives them, and the software conversion to PCM
// against the x87's.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "songwalk.h"

#if defined(EXTENDED_MPFR)
#include <mpfr.h>
#endif

#if LDBL_MANT_DIG == 64 && defined(__SIZEOF_INT128__)

#include "ldbits.h"

namespace {

using ld = long double;

::testing::AssertionResult bitequal(ext80 soft, ld hard, const char *what, ld a, ld b = 0)
{
    const ext80 h = fromld(hard);
    if (same(soft, h))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << " of " << std::hexfloat << a << ", " << b << ": software " << told(soft) << " ("
           << std::hex << soft.se << ":" << soft.sig << "), x87 " << hard << " (" << h.se << ":" << h.sig << ")";
}

// A deterministic generator: splitmix64.
struct rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
};

// A random value: exponent within +-spread of 2^center, and a significand
// of 1 to 64 bits, so that sums, products and quotients land on ties and
// exact results often.
ext80 randext(rng &r, int center, int spread)
{
    const uint64_t w = r.next();
    const int bits = 1 + static_cast<int>(w % 64);
    uint64_t sig = r.next() | uint64_t{1} << 63;
    sig = bits == 64 ? sig : (sig >> (64 - bits)) << (64 - bits);
    const int e = center + static_cast<int>((w >> 8) % static_cast<uint64_t>(2 * spread + 1)) - spread;
    const uint16_t sign = (w >> 20) & 1 ? 0x8000 : 0;
    int E = 16383 + e;
    if (E > 32766)
        E = 32766;
    if (E < 1) {  // a denormal
        sig = 1 - E >= 64 ? 1 : sig >> (1 - E);
        E = 0;
    }
    return extbits(static_cast<uint16_t>(sign | E), sig);
}

ld L(ld v)
{
    return v;
}

const ld p64 = std::ldexp(L(1), -64), p63 = std::ldexp(L(1), -63);

// Pairs on the edges of + - * /: ties, halfway points, carries into the
// next binade, cancellation, signed zeros, the smallest and largest values
// the song's arithmetic sees (its random words times 2^-31, the clip level,
// the reverb's gains), denormals and the ends of the range.
const ld edgepairs[][2] = {
    {1, p64},                      // halfway: to even, down
    {1, 3 * p64},                  // halfway: to even, up
    {1 + p63, p64},                // halfway above an odd significand
    {2 - p63, p64},                // the carry into the next binade
    {2 - p63, p63},                // an exact 2
    {1 + p63, -1},                 // cancellation to the last bit
    {1, -(1 - p64)},               // 1 less its predecessor
    {1, -(1 + p63)},
    {-0.0L, -0.0L},
    {0.0L, -0.0L},
    {-0.0L, 5},
    {3, 3},
    {1 + std::ldexp(L(1), -32), 1 + std::ldexp(L(1), -32)},  // a product one bit past 64
    {1 + std::ldexp(L(1), -31), 1 - std::ldexp(L(1), -33)},
    {1, 3},
    {2, 3},
    {32767, 0.49999999999999999997L},
    {32767.5L, -0.5L},
    {static_cast<ld>(-2147483648.0), std::ldexp(L(1), -31)},   // the smallest word
    {2147483647, std::ldexp(L(1), -31)},                       // the largest
    {0.823876917L, 1.00005817L},                               // a comb gain
    {std::ldexp(L(1), -16382), std::ldexp(L(1), -16382)},      // the smallest normal
    {std::ldexp(L(1), -16445), 3},                              // the smallest denormal
    {std::ldexp(L(3), -16400), std::ldexp(L(1), -60)},          // into the denormals
    {LDBL_MAX, 2},
    {LDBL_MAX, LDBL_MAX},
    {LDBL_MAX, -LDBL_MAX},
    {std::ldexp(L(1), 100), std::ldexp(L(1), -100)},            // far apart
    {std::ldexp(L(1), 64), 1},                                 // 1 is a tie at 2^64
    {std::ldexp(L(1), 64) + 2, 1},                             // and here rounds up
};

volatile ld sink;

ld hadd(ld a, ld b)
{
    sink = a + b;
    return sink;
}
ld hsub(ld a, ld b)
{
    sink = a - b;
    return sink;
}
ld hmul(ld a, ld b)
{
    sink = a * b;
    return sink;
}
ld hdiv(ld a, ld b)
{
    sink = a / b;
    return sink;
}

void checkops(ld a, ld b)
{
    const ext80 x = fromld(a), y = fromld(b);
    EXPECT_TRUE(bitequal(x + y, hadd(a, b), "sum", a, b));
    EXPECT_TRUE(bitequal(x - y, hsub(a, b), "difference", a, b));
    EXPECT_TRUE(bitequal(x * y, hmul(a, b), "product", a, b));
    if (b != 0) {
        EXPECT_TRUE(bitequal(x / y, hdiv(a, b), "quotient", a, b));
    }
    // The inline steps, where they apply: finite values in the normal
    // range, and doubles.
    const auto normal = [](ld v) { return v == 0 || (std::isnormal(v) && std::isfinite(v)); };
    const auto inrange = [](ld v, bool exactzero) { return exactzero || (std::isnormal(v) && std::isfinite(v)); };
    if (normal(a) && normal(b)) {
        const extu u = extufromext(x), v = extufromext(y);
        if (inrange(hadd(a, b), a == -b)) {
            EXPECT_TRUE(bitequal(extuext(extuadd(u, v)), hadd(a, b), "inline sum", a, b));
        }
        if (inrange(hsub(a, b), a == b)) {
            EXPECT_TRUE(bitequal(extuext(extusub(u, v)), hsub(a, b), "inline difference", a, b));
        }
        if (inrange(hmul(a, b), a == 0 || b == 0)) {
            EXPECT_TRUE(bitequal(extuext(extumul(u, v)), hmul(a, b), "inline product", a, b));
        }
        const double d = extutodouble(u), hd = static_cast<double>(a);
        EXPECT_EQ(std::memcmp(&d, &hd, sizeof d), 0) << std::hexfloat << a << ": " << d << " for " << hd;
        const double ad = static_cast<double>(a);
        if (std::isfinite(ad)) {
            EXPECT_TRUE(bitequal(extuext(extufromdouble(ad)), static_cast<ld>(ad), "inline from double", ad));
        }
    }
    EXPECT_EQ(x < y, a < b) << std::hexfloat << a << " < " << b;
    EXPECT_EQ(x <= y, a <= b) << std::hexfloat << a << " <= " << b;
    EXPECT_EQ(x == y, a == b) << std::hexfloat << a << " == " << b;
}

void checkunary(ld a)
{
    const ext80 x = fromld(a);
    if (a >= 0) {
        EXPECT_TRUE(bitequal(extsqrt(x), sqrtl(a), "sqrt", a));
    }
    EXPECT_TRUE(bitequal(-x, -a, "negation", a));
    EXPECT_TRUE(bitequal(extfabs(x), fabsl(a), "fabs", a));
    EXPECT_TRUE(bitequal(extrint(x), rintl(a), "rint", a));
    EXPECT_EQ(extlrint(x), lrintl(a)) << std::hexfloat << a;
    for (const int n : {-70, -1, 0, 1, 5, 70})
        EXPECT_TRUE(bitequal(extldexp(x, n), ldexpl(a, n), "ldexp", a, n));
    const double d = static_cast<double>(x), hd = static_cast<double>(a);
    EXPECT_EQ(std::memcmp(&d, &hd, sizeof d), 0) << std::hexfloat << a << ": " << d << " for " << hd;
    const float f = static_cast<float>(x), hf = static_cast<float>(a);
    EXPECT_EQ(std::memcmp(&f, &hf, sizeof f), 0) << std::hexfloat << a << ": " << f << " for " << hf;
    if (fabsl(a) < 2147483648.0L) {
        EXPECT_EQ(static_cast<int32_t>(x), static_cast<int32_t>(a)) << std::hexfloat << a;
    }
}

}  // namespace

TEST(Extended, EdgeCases)
{
    for (const auto &p : edgepairs) {
        checkops(p[0], p[1]);
        checkops(p[1], p[0]);
        checkops(-p[0], p[1]);
        checkunary(p[0]);
        checkunary(p[1]);
    }
}

TEST(Extended, RoundingToWholeNumbers)
{
    // Ties go to even, and negative results keep their sign.
    const ld values[] = {0.5L, 1.5L, 2.5L, -0.5L, -1.5L, -2.5L, 0.49999999999999999997L,
                         32766.5L, 32767.5L, -32767.5L, std::ldexp(L(1), 62) + 0.5L,
                         std::ldexp(L(1), 63), -std::ldexp(L(1), 63), 1e30L, -0.0L};
    for (const ld v : values)
        checkunary(v);
}

TEST(Extended, ConversionsToDoubleSubnormals)
{
    // Double's subnormals, the ties at their scale, and the ends of its range.
    const ld values[] = {std::ldexp(L(1), -1074), std::ldexp(L(1), -1075), std::ldexp(L(3), -1076),
                         std::ldexp(L(3), -1075), std::ldexp(L(5), -1076), std::ldexp(L(1), -1076),
                         std::ldexp(L(1), -1022) - std::ldexp(L(1), -1080),
                         std::ldexp(L(1), -1022) - std::ldexp(L(1), -1076),
                         std::ldexp(L(0x1fffffffffffffULL), -1075),
                         static_cast<ld>(DBL_MAX) + std::ldexp(L(1), 970),
                         static_cast<ld>(DBL_MAX) + std::ldexp(L(1), 969),
                         std::ldexp(L(1), -150), std::ldexp(L(3), -150), std::ldexp(L(1), -149),
                         static_cast<ld>(FLT_MAX) * (1 + p63)};
    for (const ld v : values) {
        checkunary(v);
        checkunary(-v);
    }
}

TEST(Extended, FromIntFloatDouble)
{
    const int32_t ints[] = {0, 1, -1, 12, 32767, -32768, INT32_MAX, INT32_MIN};
    for (const int32_t i : ints)
        EXPECT_TRUE(bitequal(ext80(i), static_cast<ld>(i), "from int", i));
    const double doubles[] = {0.0, -0.0, 1.0, 0.1, -1e300, DBL_MIN, DBL_MIN / 3, DBL_TRUE_MIN, -DBL_TRUE_MIN,
                              DBL_MAX, HUGE_VAL, -HUGE_VAL};
    for (const double d : doubles)
        EXPECT_TRUE(bitequal(ext80(d), static_cast<ld>(d), "from double", d));
    const float floats[] = {0.0f, -0.0f, 0.1f, FLT_MIN, FLT_TRUE_MIN, FLT_MAX, 32767.0f, 2.32970784e-3f};
    for (const float f : floats)
        EXPECT_TRUE(bitequal(ext80(f), static_cast<ld>(f), "from float", f));
}

TEST(Extended, RandomSweep)
{
    // Per operation 240,000 pairs, exponents near each other (where sums
    // round and cancel) and far apart, over the range the song uses and to
    // the double's and the format's edges.
    rng r{20261213};
    const int ranges[][2] = {{0, 3}, {0, 70}, {-40, 40}, {-1060, 30}, {16370, 12}, {-16420, 30}};
    for (const auto &range : ranges) {
        for (int i = 0; i < 40000; ++i) {
            const ext80 a = randext(r, range[0], range[1]);
            const ext80 b = randext(r, range[0], range[1]);
            const ld x = told(a), y = told(b);
            checkops(x, y);
            checkunary(x);
            if (HasFailure())
                return;
        }
    }
    // Conversions from random doubles and ints.
    for (int i = 0; i < 100000; ++i) {
        const uint64_t w = r.next();
        double d;
        std::memcpy(&d, &w, sizeof d);
        if (std::isnan(d))
            continue;
        ASSERT_TRUE(bitequal(ext80(d), static_cast<ld>(d), "from double", d));
        const int32_t n = static_cast<int32_t>(w >> 32);
        ASSERT_TRUE(bitequal(ext80(n), static_cast<ld>(n), "from int", n));
    }
}

namespace {

// Every argument that the set-up of the stored song passes to exp2, log2,
// sin and cos, gathered as makeinst makes them: each instrument's tones,
// groups and partials.
struct setupargs {
    std::vector<ld> exp2, log2, trig;
    int64_t partials = 0;  // as makebank counts them
};

ld pow2gathered(ld x, setupargs &a)
{
    const ld whole = rintl(x);
    a.exp2.push_back(x - whole);
    return ldexpl(exp2l(x - whole), static_cast<int>(whole));
}

setupargs gather()
{
    setupargs a;
    synthbase b = storedblock();
    std::vector<int8_t> tones(itones, itones + itonesbytes);
    b.toneptr = tones.data();
    for (int32_t i = 0; i < instcount; ++i) {
        const instparam *ip = &iparam[i];
        b.instptr = ip;
        walktones(&b, [&](int32_t tone) {
            a.partials += makebank(&b, tone);
            const ld octave = b.octave;
            for (int32_t k = 0; k < ip->groups; ++k) {
                const int32_t word = 256 * k + ip->randofs;
                const ld r = fabsl(static_cast<ld>(static_cast<int32_t>(randdata[word]))) * b.randscale;
                const ld p = pow2gathered(r * ip->spread / octave, a);
                const ld h = p + ip->harmonic * (rintl(p) - p);
                a.log2.push_back(h);
                const ld pitch = octave * log2l(h);
                pow2gathered(pitch * ip->tilt / octave, a);
                for (int32_t j = 0; j < ip->partials; ++j) {
                    const ld s = pitch + static_cast<ld>(static_cast<int32_t>(randdata[word + 2 + 2 * j])) *
                                             b.randscale * ip->detune;
                    a.trig.push_back(b.basefreq * pow2gathered((s + static_cast<double>(tone)) / octave, a));
                    a.trig.push_back(xpi * (static_cast<ld>(static_cast<int32_t>(randdata[word + 3 + 2 * j])) *
                                            b.randscale));
                }
            }
        });
    }
    return a;
}

}  // namespace

TEST(Extended, TranscendentalsRoundedToNearest)
{
    // The software exp2, log2, sin and cos against MPFR's correctly rounded
    // values (exp2 as the x87 takes it: 2^f - 1 rounded, plus 1 rounded),
    // on every argument of the song's set-up and random ones.
#if defined(EXTENDED_MPFR)
    setupargs a = gather();
    ASSERT_GT(a.partials, 1000);
    ASSERT_EQ(static_cast<int64_t>(a.trig.size()), 2 * a.partials);
    rng r{11};
    for (int i = 0; i < 5000; ++i) {
        a.exp2.push_back(static_cast<ld>(static_cast<int64_t>(r.next())) * std::ldexp(L(1), -64));
        a.log2.push_back(1 + static_cast<ld>(r.next() >> 1) * std::ldexp(L(1), -60));
        a.trig.push_back(static_cast<ld>(static_cast<int64_t>(r.next())) * std::ldexp(L(1), -61));
    }
    mpfr_t x, wide, y;
    mpfr_init2(x, 64);
    mpfr_init2(wide, 256);
    mpfr_init2(y, 64);
    const auto check = [&](const char *name, ld arg, ext80 soft) {
        const ld want = mpfr_get_ld(y, MPFR_RNDN);
        return bitequal(soft, want, name, arg);
    };
    for (const ld v : a.exp2) {
        ASSERT_LE(fabsl(v), 0.5L);
        mpfr_set_ld(x, v, MPFR_RNDN);
        mpfr_exp2(wide, x, MPFR_RNDN);
        mpfr_sub_ui(wide, wide, 1, MPFR_RNDN);  // exact at 256 bits for |v| <= 0.5
        mpfr_set(y, wide, MPFR_RNDN);
        mpfr_add_ui(y, y, 1, MPFR_RNDN);
        ASSERT_TRUE(check("exp2", v, extexp2(fromld(v))));
    }
    for (const ld v : a.log2) {
        mpfr_set_ld(x, v, MPFR_RNDN);
        mpfr_log2(y, x, MPFR_RNDN);
        ASSERT_TRUE(check("log2", v, extlog2(fromld(v))));
    }
    for (const ld v : a.trig) {
        mpfr_set_ld(x, v, MPFR_RNDN);
        mpfr_sin(y, x, MPFR_RNDN);
        ASSERT_TRUE(check("sin", v, extsin(fromld(v))));
        mpfr_cos(y, x, MPFR_RNDN);
        ASSERT_TRUE(check("cos", v, extcos(fromld(v))));
    }
    mpfr_clears(x, wide, y, static_cast<mpfr_ptr>(nullptr));
#else
    GTEST_SKIP() << "MPFR is not installed (scripts/setup test installs it)";
#endif
}

TEST(Extended, PcmSampleShortcut)
{
    // The software conversion, with and without its shortcut, against the
    // x87's: around every rounding boundary and the clip level, and random.
    const float clip = storedblock().clip;
    std::vector<std::pair<double, double>> cases;
    for (const double v : {0.5, 1.5, -0.5, -1.5, 2.5, 32766.5, -32766.5, 32767.0, -32767.0, 32767.5, 100.5}) {
        for (const double tiny : {0.0, 0x1p-60, -0x1p-60, 0x1p-40, -0x1p-40, 0x1p-31, -0x1p-29}) {
            cases.push_back({v, tiny});
            cases.push_back({v + 0x1p-40, tiny});
            cases.push_back({std::nextafter(v, 0.0), tiny});
            cases.push_back({std::nextafter(v, 1e9), tiny});
        }
    }
    cases.push_back({1e300, -1e300});
    cases.push_back({-1e10, 1.0});
    cases.push_back({0.0, -0.0});
    rng r{99};
    for (int i = 0; i < 200000; ++i) {
        const double mix = static_cast<double>(static_cast<int64_t>(r.next())) * 0x1p-48;  // +-32768
        const double rev = static_cast<double>(static_cast<int64_t>(r.next())) * 0x1p-60;
        cases.push_back({mix, rev});
        cases.push_back({std::floor(mix) + 0.5, rev * 0x1p-30});
    }
    // The song's clip level, and others: below 1 (no shortcut), with a
    // fraction, and at and beyond 2^15 (the shortcut's own bound).
    for (const float level : {clip, 0.5f, 1.0f, 2.5f, 100.25f, 32768.0f, 40000.0f}) {
        std::vector<std::pair<double, double>> near = cases;
        for (const double v : {double(level), -double(level), double(level) - 1, double(level) - 0.5})
            for (const double tiny : {0.0, 0x1p-40, -0x1p-40})
                near.push_back({v, tiny});
        const ext80 softclip = level;
        for (const auto &c : near) {
            const int16_t hard = pcmsample(level, c.first, c.second);
            ASSERT_EQ(pcmsamplesoft(softclip, c.first, c.second), hard)
                << std::hexfloat << c.first << " + " << c.second << ", clip " << level;
            ASSERT_EQ(pcmsampleext(softclip, c.first, c.second), hard)
                << std::hexfloat << c.first << " + " << c.second << ", clip " << level;
        }
    }
}

#else

TEST(Extended, AgainstTheX87)
{
    GTEST_SKIP() << "long double is not the x87's format here (no hardware to compare the software format with), "
                    "or the compiler lacks the 128-bit integers the software format needs";
}

#endif
