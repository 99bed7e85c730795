// xreal.h - the extended precision the song's set-up and conversion run in.
//
//   xreal v = static_cast<xreal>(mix) + rev;   // 64-bit significand
//   long n = xlrint(xfabs(v));                  // and its functions
//
// The song is defined by the x87's 80-bit format with a 64-bit significand,
// rounded to nearest (fpuset). Where long double is that format (x86 with
// GCC or Clang, the Windows cross build included), xreal is long double and
// the functions are the C library's, so the code is what it always was.
// Elsewhere (the browser's wasm32, whose long double has 113 bits), or with
// INTRO_SOFT_EXTENDED defined (the CMake option of that name, to test the
// software natively), xreal is ext80, the same format computed in software
// (extended.h), and its exp2, log2, sin and cos are rounded once, to the
// nearest value. Processors round some of the library's results the other
// way, each its own; the song's bytes depend on none of those last bits.
//
// With INTRO_XREAL_STEPPED_FUNCTIONS defined, xexp2, xlog2, xsin and xcos
// are only declared here: the program that links the synthesizer defines
// them (a test that moves their results, to show what the song depends on).
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "extended.h"

#if LDBL_MANT_DIG == 64 && !defined(INTRO_SOFT_EXTENDED)

#define XREAL_IS_LONG_DOUBLE 1
using xreal = long double;

constexpr xreal xpi = 3.141592653589793238462643383279502884L;

inline xreal xsqrt(xreal x) { return sqrtl(x); }
inline xreal xfabs(xreal x) { return fabsl(x); }
inline xreal xrint(xreal x) { return rintl(x); }
inline xreal xldexp(xreal x, int n) { return ldexpl(x, n); }
inline long xlrint(xreal x) { return lrintl(x); }
#if !defined(INTRO_XREAL_STEPPED_FUNCTIONS)
inline xreal xexp2(xreal x) { return exp2l(x); }
inline xreal xlog2(xreal x) { return log2l(x); }
inline xreal xsin(xreal x) { return sinl(x); }
inline xreal xcos(xreal x) { return cosl(x); }
#endif

#else

#if !defined(__SIZEOF_INT128__)
#error "the software extended format needs 128-bit integers"
#endif

#define XREAL_IS_LONG_DOUBLE 0
using xreal = ext80;

// pi rounded to a 64-bit significand; a constant, so that no guarded
// dynamic initialisation calls into the C++ run-time library.
constexpr xreal xpi = extbits(0x4000, 0xc90fdaa22168c235u);

inline xreal xsqrt(xreal x) { return extsqrt(x); }
inline xreal xfabs(xreal x) { return extfabs(x); }
inline xreal xrint(xreal x) { return extrint(x); }
inline xreal xldexp(xreal x, int n) { return extldexp(x, n); }
inline long xlrint(xreal x) { return extlrint(x); }
#if !defined(INTRO_XREAL_STEPPED_FUNCTIONS)
inline xreal xexp2(xreal x) { return extexp2(x); }
inline xreal xlog2(xreal x) { return extlog2(x); }
inline xreal xsin(xreal x) { return extsin(x); }
inline xreal xcos(xreal x) { return extcos(x); }
#endif

#endif

#if defined(INTRO_XREAL_STEPPED_FUNCTIONS)
xreal xexp2(xreal x);
xreal xlog2(xreal x);
xreal xsin(xreal x);
xreal xcos(xreal x);
#endif
