// extended.h - the x87's 80-bit extended format, computed in software.
//
//   ext80 a = 3, b = 0.1;          // exact from int32, float and double
//   ext80 c = extsqrt(a * b + 1);  // every step rounded to a 64-bit
//                                  // significand, to nearest, ties to even
//   double d = static_cast<double>(c);  // rounded once more, to nearest even
//   long n = extlrint(c);               // nearest integer, ties to even
//
// The value has the x87's own layout: a 64-bit significand with its integer
// bit explicit and a 15-bit exponent biased by 16383 under the sign bit, so
// that a value here and the hardware's long double can be compared bit for
// bit. Denormals are kept, as the x87 keeps them with its exceptions masked.
// Each operation gives exactly what the x87 gives with a 64-bit significand
// and rounding to nearest (fpuset), which is how the song's set-up is
// defined; xreal.h uses this type where long double is some other format.
//
// The set-up's transcendental functions are here too, in two kinds. The
// ...nearest ones are computed with about 120 bits inside and rounded once
// as the x87 rounds its own: extexp2nearest as 2^f - 1 rounded (the x87's
// f2xm1), plus 1 rounded again, scaled by the whole part; extlog2nearest as
// log2 rounded once (fyl2x); extsinnearest and extcosnearest rounded once,
// for |x| up to 2^20. The x87 and this machine's C library are not always
// that exact: for about 2% of the song's arguments their result is the next
// value up or down. extexp2, extlog2, extsin and extcos give the library's
// results: the nearest ones, stepped where the song's set-up is known to
// get another (data/libmsteps.inc, which the tests check against the
// library argument by argument).
#pragma once
#include <cstdint>

struct ext80 {
    uint64_t sig;  // significand, integer bit 63 explicit
    uint16_t se;   // sign (bit 15) and biased exponent (bits 0 to 14)

    ext80() = default;
    ext80(int32_t v);
    ext80(float v);
    ext80(double v);
    explicit operator double() const;
    explicit operator float() const;
    explicit operator int32_t() const;  // toward zero, as a C cast
};

// The value with these fields.
inline ext80 extbits(uint16_t se, uint64_t sig)
{
    ext80 x;
    x.sig = sig;
    x.se = se;
    return x;
}

ext80 operator+(ext80 a, ext80 b);
ext80 operator-(ext80 a, ext80 b);
ext80 operator*(ext80 a, ext80 b);
ext80 operator/(ext80 a, ext80 b);
inline ext80 operator-(ext80 a)
{
    return extbits(static_cast<uint16_t>(a.se ^ 0x8000u), a.sig);
}

// Ordered comparisons: false when either is NaN; -0 equals +0.
bool operator==(ext80 a, ext80 b);
bool operator<(ext80 a, ext80 b);
bool operator<=(ext80 a, ext80 b);
inline bool operator!=(ext80 a, ext80 b) { return !(a == b); }
inline bool operator>(ext80 a, ext80 b) { return b < a; }
inline bool operator>=(ext80 a, ext80 b) { return b <= a; }

ext80 extsqrt(ext80 x);
inline ext80 extfabs(ext80 x)
{
    return extbits(static_cast<uint16_t>(x.se & 0x7fffu), x.sig);
}
ext80 extrint(ext80 x);          // nearest whole number, ties to even
ext80 extldexp(ext80 x, int n);  // x 2^n, rounded only at the range's ends
long extlrint(ext80 x);          // as lrintl: LONG_MIN when out of range

// x moved n representable values up (n > 0) or down.
ext80 extstep(ext80 x, int32_t n);

ext80 extexp2nearest(ext80 x);
ext80 extlog2nearest(ext80 x);
ext80 extsinnearest(ext80 x);
ext80 extcosnearest(ext80 x);

ext80 extexp2(ext80 x);
ext80 extlog2(ext80 x);
ext80 extsin(ext80 x);
ext80 extcos(ext80 x);

// The steps of the library's results from the nearest ones, by function
// (0 exp2, 1 log2, 2 sin, 3 cos) and argument, sorted so.
struct libmstep {
    uint8_t fn;
    uint16_t se;
    uint64_t sig;
    int8_t step;
};
extern const libmstep libmsteps[];
extern const int32_t libmstepcount;

// --- Inline steps for loops ------------------------------------------------
//
// The same arithmetic, unpacked and inline, for loops that run per sample:
// a value is m 2^e with bit 63 of m set, or m = 0 for zero. These give the
// x87's results bit for bit as long as every value stays finite and in the
// normal range (|v| between 2^-16382 and 2^16384), which the loops that use
// them ensure; extutodouble takes the careful way for results outside the
// double's normal range.
struct extu {
    uint64_t m;
    int32_t e;
    uint32_t neg;  // 1 for negative
};

inline extu extufromdouble(double d)
{
    uint64_t b = __builtin_bit_cast(uint64_t, d);
    const uint32_t neg = static_cast<uint32_t>(b >> 63);
    const int32_t E = static_cast<int32_t>((b >> 52) & 0x7ff);
    const uint64_t frac = b & ((uint64_t{1} << 52) - 1);
    if (E == 0) {
        if (frac == 0)
            return extu{0, 0, neg};
        const int lz = __builtin_clzll(frac);
        return extu{frac << lz, -1074 - lz, neg};
    }
    return extu{(frac | uint64_t{1} << 52) << 11, E - 1075 - 11, neg};
}

inline extu extufromext(ext80 x)
{
    const int32_t E = x.se & 0x7fff;
    return extu{x.sig, E - 16383 - 63, static_cast<uint32_t>(x.se >> 15)};
}

// frac 2^e (frac nonzero, of 64 bits or more) rounded to 64 bits.
inline extu extuwide(uint32_t neg, int32_t e, unsigned __int128 frac)
{
    const uint64_t hi = static_cast<uint64_t>(frac >> 64);
    const int p = hi ? 127 - __builtin_clzll(hi) : 63 - __builtin_clzll(static_cast<uint64_t>(frac));
    if (p <= 63) {
        const uint64_t m = static_cast<uint64_t>(frac) << (63 - p);
        return extu{m, e - (63 - p), neg};
    }
    const int s = p - 63;  // 1 to 64
    uint64_t m = static_cast<uint64_t>(frac >> s);
    const unsigned __int128 below = frac & ((static_cast<unsigned __int128>(1) << s) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
    e += s;
    if (below > half || (below == half && (m & 1))) {
        if (++m == 0) {
            m = uint64_t{1} << 63;
            ++e;
        }
    }
    return extu{m, e, neg};
}

inline extu extumul(extu a, extu b)
{
    if (a.m == 0 || b.m == 0)
        return extu{0, 0, a.neg ^ b.neg};
    return extuwide(a.neg ^ b.neg, a.e + b.e, static_cast<unsigned __int128>(a.m) * b.m);
}

inline extu extuadd(extu a, extu b)
{
    if (b.m == 0)
        return a.m == 0 ? extu{0, 0, a.neg & b.neg} : a;
    if (a.m == 0)
        return b;
    if (b.e > a.e || (b.e == a.e && b.m > a.m)) {
        const extu t = a;
        a = b;
        b = t;
    }
    const int32_t d = a.e - b.e;
    const unsigned __int128 fa = static_cast<unsigned __int128>(a.m) << 63;
    unsigned __int128 fb = static_cast<unsigned __int128>(b.m) << 63;
    if (d >= 127) {
        fb = 1;
    } else if (d > 0) {
        const bool lost = (fb & ((static_cast<unsigned __int128>(1) << d) - 1)) != 0;
        fb = (fb >> d) | static_cast<unsigned __int128>(lost);
    }
    const unsigned __int128 sum = a.neg == b.neg ? fa + fb : fa - fb;
    if (sum == 0)
        return extu{0, 0, 0};
    return extuwide(a.neg, a.e - 63, sum);
}

inline extu extusub(extu a, extu b)
{
    b.neg ^= 1;
    return extuadd(a, b);
}

inline double extutodouble(extu x)
{
    if (x.m == 0)
        return x.neg ? -0.0 : 0.0;
    const int32_t E = x.e + 63 + 1023;  // the double's biased exponent
    if (E < 1 || E > 2046)
        return static_cast<double>(extbits(static_cast<uint16_t>(x.neg << 15 | (x.e + 63 + 16383)), x.m));
    uint64_t kept = x.m >> 11;
    const uint64_t below = x.m & 0x7ff;
    if (below > 0x400 || (below == 0x400 && (kept & 1)))
        ++kept;  // a carry into bit 53 moves the exponent on, as it should
    const uint64_t bits = (uint64_t{x.neg} << 63) | ((static_cast<uint64_t>(E - 1) << 52) + kept);
    return __builtin_bit_cast(double, bits);
}

inline ext80 extuext(extu x)
{
    if (x.m == 0)
        return extbits(static_cast<uint16_t>(x.neg << 15), 0);
    return extbits(static_cast<uint16_t>(x.neg << 15 | (x.e + 63 + 16383)), x.m);
}
