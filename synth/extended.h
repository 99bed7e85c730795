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
// The set-up's transcendental functions are here too, rounded as the x87's
// library on the development machine rounds them: extexp2 as 2^f - 1
// rounded (the x87's f2xm1), plus 1 rounded again, scaled by the whole part;
// extlog2 as log2 rounded once (fyl2x); extsin and extcos rounded once, for
// |x| up to 2^20. Each is computed with about 120 bits inside.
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

ext80 extexp2(ext80 x);
ext80 extlog2(ext80 x);
ext80 extsin(ext80 x);
ext80 extcos(ext80 x);
