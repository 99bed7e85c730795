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
