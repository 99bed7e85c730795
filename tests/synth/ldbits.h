// The x87's long double and the software format's ext80 (extended.h) hold
// the same 80 bits: the value as the other type, bit for bit. Only where
// long double is the x87's format.
#pragma once
#include <cfloat>
#include <cstring>

#include "extended.h"

static_assert(LDBL_MANT_DIG == 64, "long double is not the x87's format here");

inline ext80 fromld(long double v)
{
    ext80 x;
    std::memcpy(&x.sig, &v, 8);
    std::memcpy(&x.se, reinterpret_cast<const char *>(&v) + 8, 2);
    return x;
}

inline long double told(ext80 x)
{
    long double v = 0;
    std::memcpy(&v, &x.sig, 8);
    std::memcpy(reinterpret_cast<char *>(&v) + 8, &x.se, 2);
    return v;
}

inline bool same(ext80 a, ext80 b)
{
    return a.sig == b.sig && a.se == b.se;
}
