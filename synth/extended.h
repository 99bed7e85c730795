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
// The set-up's transcendental functions are here too, each computed with
// about 120 bits inside and rounded once to a 64-bit significand: extexp2
// as 2^f - 1 rounded (the x87's f2xm1 step), plus 1 rounded again, scaled
// by the whole part; extlog2 as log2 rounded once (fyl2x); extsin and
// extcos rounded once, for |x| up to 2^20. A processor's own instructions
// and C library give the neighbouring value for about 1% of the song's
// arguments, and processors of different makers differ in which; the song
// does not depend on it (tests/synth/setup_steps_test.cpp renders it with
// every such result moved by thousands of values and gets the same bytes).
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
constexpr ext80 extbits(uint16_t se, uint64_t sig)
{
    ext80 x{};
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

ext80 extexp2(ext80 x);
ext80 extlog2(ext80 x);
ext80 extsin(ext80 x);
ext80 extcos(ext80 x);

// The arithmetic works on 128-bit integers, which 64-bit targets and wasm32
// have; a 32-bit x86 build, whose long double is the x87's own, leaves it
// out (xreal.h, CMakeLists.txt).
#if defined(__SIZEOF_INT128__)

// --- Inline steps for loops ------------------------------------------------
//
// The same arithmetic, unpacked and inline, for loops that run per sample:
// a value is m 2^e with bit 63 of m set, or m = 0 (and e = extuzeroe, below
// every other exponent) for zero. These give the x87's results bit for bit
// as long as every value stays finite and in the normal range (|v| between
// 2^-16382 and 2^16384), which the loops that use them ensure;
// extutodouble takes the careful way for results outside the double's
// normal range. Their data-dependent choices are selections, not branches:
// in a filter loop the exponents' order changes from sample to sample.
struct extu {
    uint64_t m;
    int32_t e;
    uint32_t neg;  // 1 for negative
};

constexpr int32_t extuzeroe = -(1 << 24);

inline extu extufromdouble(double d)
{
    const uint64_t b = __builtin_bit_cast(uint64_t, d);
    const uint32_t neg = static_cast<uint32_t>(b >> 63);
    const int32_t E = static_cast<int32_t>((b >> 52) & 0x7ff);
    const uint64_t frac = b & ((uint64_t{1} << 52) - 1);
    if (E == 0) {
        if (frac == 0)
            return extu{0, extuzeroe, neg};
        const int lz = __builtin_clzll(frac);
        return extu{frac << lz, -1074 - lz, neg};
    }
    return extu{(frac | uint64_t{1} << 52) << 11, E - 1075 - 11, neg};
}

inline extu extufromext(ext80 x)
{
    const int32_t E = x.se & 0x7fff;
    return extu{x.sig, x.sig ? E - 16383 - 63 : extuzeroe, static_cast<uint32_t>(x.se >> 15)};
}

// f 2^e, f with bit 127 set, rounded to 64 bits, nearest even.
inline extu exturound(uint32_t neg, int32_t e, unsigned __int128 f)
{
    uint64_t m = static_cast<uint64_t>(f >> 64);
    const uint64_t lo = static_cast<uint64_t>(f);
    const uint64_t half = uint64_t{1} << 63;
    const uint64_t up = static_cast<uint64_t>(lo > half) | (static_cast<uint64_t>(lo == half) & m);
    m += up;
    const uint64_t carry = static_cast<uint64_t>(m == 0);  // from all ones: 2^64
    m |= carry << 63;
    return extu{m, e + 64 + static_cast<int32_t>(carry), neg};
}

inline extu extumul(extu a, extu b)
{
    if (a.m == 0 || b.m == 0)
        return extu{0, extuzeroe, a.neg ^ b.neg};
    unsigned __int128 p = static_cast<unsigned __int128>(a.m) * b.m;  // 2^126 or more
    const int sh = 1 - static_cast<int>(p >> 127);
    p <<= sh;
    return exturound(a.neg ^ b.neg, a.e + b.e - sh, p);
}

inline extu extuadd(extu a, extu b)
{
    if ((a.m | b.m) == 0)
        return extu{0, extuzeroe, a.neg & b.neg};
    const bool swap = b.e > a.e || (b.e == a.e && b.m > a.m);
    const extu x = swap ? b : a, y = swap ? a : b;
    const uint32_t gap = static_cast<uint32_t>(x.e - y.e);
    const uint32_t d = gap > 127 ? 127 : gap;
    const unsigned __int128 fx = static_cast<unsigned __int128>(x.m) << 63;
    const unsigned __int128 fy0 = static_cast<unsigned __int128>(y.m) << 63;
    // y aligned, its bits shifted out kept as one sticky bit far below the
    // rounding (they are lost only when x is 2^64 times y or more).
    const bool lost = d != 0 && (fy0 << ((128 - d) & 127)) != 0;
    const unsigned __int128 fy = (fy0 >> d) | static_cast<unsigned __int128>(lost);
    const unsigned __int128 sum = fx + (x.neg == y.neg ? fy : -fy);
    if (sum == 0)
        return extu{0, extuzeroe, 0};
    const uint64_t hi = static_cast<uint64_t>(sum >> 64);
    const int lz = hi ? __builtin_clzll(hi) : 64 + __builtin_clzll(static_cast<uint64_t>(sum));
    return exturound(x.neg, x.e - 63 - lz, sum << lz);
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
    kept += static_cast<uint64_t>(below > 0x400) | (static_cast<uint64_t>(below == 0x400) & kept);
    // A carry into bit 53 moves the exponent on, as it should.
    const uint64_t bits = (uint64_t{x.neg} << 63) | ((static_cast<uint64_t>(E - 1) << 52) + kept);
    return __builtin_bit_cast(double, bits);
}

inline ext80 extuext(extu x)
{
    if (x.m == 0)
        return extbits(static_cast<uint16_t>(x.neg << 15), 0);
    return extbits(static_cast<uint16_t>(x.neg << 15 | (x.e + 63 + 16383)), x.m);
}

#endif
