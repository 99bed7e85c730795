// The x87's extended format in software: unpack, operate on exact integer
// significands (128 bits hold every product and every aligned sum), round
// once to 64 bits, pack.
#include "extended.h"

#include <climits>
#include <cstring>

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr int32_t bias = 16383;
constexpr uint16_t expmask = 0x7fff;
constexpr uint64_t topbit = uint64_t{1} << 63;

// An unpacked value: m 2^e, m with bit 63 set unless the value is zero.
enum kind { zero, finite, infinite, nan };
struct unp {
    kind k;
    bool neg;
    int32_t e;
    uint64_t m;
};

int clz64(uint64_t v)
{
    return __builtin_clzll(v);
}

int top128(u128 v)
{
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    return hi ? 127 - clz64(hi) : 63 - clz64(static_cast<uint64_t>(v));
}

unp unpack(ext80 x)
{
    unp u{};
    u.neg = (x.se & 0x8000u) != 0;
    const int32_t E = x.se & expmask;
    if (E == expmask) {
        u.k = (x.sig << 1) ? nan : infinite;
        return u;
    }
    if (x.sig == 0) {
        u.k = zero;
        return u;
    }
    u.k = finite;
    // A denormal (exponent field 0) has the scale of exponent field 1; an
    // unnormal is read by its value too.
    u.e = (E ? E : 1) - bias - 63;
    const int lz = clz64(x.sig);
    u.m = x.sig << lz;
    u.e -= lz;
    return u;
}

ext80 signedzero(bool neg)
{
    return extbits(neg ? 0x8000 : 0, 0);
}

ext80 infinity(bool neg)
{
    return extbits(static_cast<uint16_t>((neg ? 0x8000 : 0) | expmask), topbit);
}

ext80 quietnan()
{
    // The x87's default NaN, "real indefinite".
    return extbits(0xffff, 0xc000000000000000u);
}

// frac 2^e, with `sticky` for nonzero bits below frac, rounded to nearest
// even at 64 bits (or at the denormal's scale), out of range to infinity.
ext80 pack(bool neg, int32_t e, u128 frac, bool sticky)
{
    if (frac == 0)
        return signedzero(neg);
    const int p = top128(frac);
    int32_t E = e + p + bias;
    int shift = p - 63;
    if (E < 1) {
        shift += 1 - E;
        E = 0;
    }
    uint64_t kept;
    if (shift <= 0) {
        kept = static_cast<uint64_t>(frac << -shift);
    } else if (shift > 128) {
        kept = 0;
    } else {
        const u128 below = shift == 128 ? frac : frac & ((u128{1} << shift) - 1);
        const u128 half = u128{1} << (shift - 1);
        kept = shift == 128 ? 0 : static_cast<uint64_t>(frac >> shift);
        if (below > half || (below == half && (sticky || (kept & 1)))) {
            ++kept;
            if (kept == 0) {  // carried out of 64 bits
                kept = topbit;
                ++E;
            }
        }
    }
    if (E == 0 && (kept & topbit))
        E = 1;  // a denormal rounded up to the smallest normal
    if (E >= expmask)
        return infinity(neg);
    return extbits(static_cast<uint16_t>((neg ? 0x8000 : 0) | E), kept);
}

ext80 packunp(const unp &u)
{
    return pack(u.neg, u.e, u.m, false);
}

// m shifted right by s (0 to any), rounded to nearest even.
uint64_t shiftround(uint64_t m, int s)
{
    if (s <= 0)
        return m;
    if (s > 64)
        return 0;
    const u128 w = u128{m} << 64 >> s;  // 64 integer bits, 64 below
    uint64_t kept = static_cast<uint64_t>(w >> 64);
    const uint64_t below = static_cast<uint64_t>(w);
    if (below > topbit || (below == topbit && (kept & 1)))
        ++kept;
    return kept;
}

// The value in an IEEE binary format of p significand bits (hidden bit
// counted) and `expbits` exponent bits, rounded to nearest even, its bits.
uint64_t tobinary(ext80 x, int p, int expbits)
{
    const unp u = unpack(x);
    const uint64_t sign = uint64_t{u.neg} << (p - 1 + expbits);
    const int32_t ebias = (1 << (expbits - 1)) - 1;
    const uint64_t emax = (uint64_t{1} << expbits) - 1;
    const uint64_t inf = sign | emax << (p - 1);
    if (u.k == zero)
        return sign;
    if (u.k == infinite)
        return inf;
    if (u.k == nan)
        return inf | uint64_t{1} << (p - 2);
    const int32_t Eb = u.e + 63 + ebias;
    if (Eb >= static_cast<int32_t>(emax))
        return inf;
    const int shift = 64 - p + (Eb >= 1 ? 0 : 1 - Eb);
    const uint64_t kept = shiftround(u.m, shift);
    const uint64_t bits = (Eb >= 1 ? static_cast<uint64_t>(Eb - 1) << (p - 1) : 0) + kept;
    return sign | bits;  // a carry moves the exponent on, up to infinity
}

// x as a whole number of units 2^0, rounded to nearest even; false when it
// does not fit 64 bits with its sign.
bool roundwhole(const unp &u, int64_t *out)
{
    if (u.k == zero) {
        *out = 0;
        return true;
    }
    if (u.k != finite || u.e > 0 || (u.e == 0 && !u.neg))
        return false;
    uint64_t mag = u.e == 0 ? u.m : shiftround(u.m, -u.e);
    if (u.neg) {
        if (mag > topbit)
            return false;
        *out = static_cast<int64_t>(0 - mag);
        return true;
    }
    if (mag >= topbit)
        return false;
    *out = static_cast<int64_t>(mag);
    return true;
}

// a + b, or a - b with `negb`.
ext80 addsigned(ext80 a, ext80 b, bool negb)
{
    unp x = unpack(a), y = unpack(b);
    y.neg = y.neg != negb;
    if (x.k == nan || y.k == nan)
        return quietnan();
    if (x.k == infinite || y.k == infinite) {
        if (x.k == infinite && y.k == infinite && x.neg != y.neg)
            return quietnan();
        return infinity(x.k == infinite ? x.neg : y.neg);
    }
    if (x.k == zero && y.k == zero)
        return signedzero(x.neg && y.neg);
    if (x.k == zero)
        return packunp(y);
    if (y.k == zero)
        return packunp(x);
    if (y.e > x.e || (y.e == x.e && y.m > x.m)) {
        const unp t = x;
        x = y;
        y = t;
    }
    const int32_t d = x.e - y.e;
    const u128 fx = u128{x.m} << 63;
    u128 fy = u128{y.m} << 63;
    if (d >= 127) {
        fy = 1;  // only its being there counts, far below the rounding
    } else if (d > 0) {
        const bool lost = (fy & ((u128{1} << d) - 1)) != 0;
        fy = (fy >> d) | u128{lost};
    }
    const u128 sum = x.neg == y.neg ? fx + fy : fx - fy;
    if (sum == 0)
        return signedzero(false);
    return pack(x.neg, x.e - 63, sum, false);
}

}  // namespace

ext80::ext80(int32_t v)
{
    if (v == 0) {
        *this = signedzero(false);
        return;
    }
    const bool neg = v < 0;
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    *this = pack(neg, 0, mag, false);
}

ext80::ext80(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    const bool neg = (b >> 63) != 0;
    const int32_t E = static_cast<int32_t>((b >> 52) & 0x7ff);
    const uint64_t frac = b & ((uint64_t{1} << 52) - 1);
    if (E == 0x7ff) {
        *this = frac ? extbits(static_cast<uint16_t>((neg ? 0x8000 : 0) | expmask), topbit | uint64_t{1} << 62 | frac << 11)
                     : infinity(neg);
        return;
    }
    if (E == 0) {
        *this = pack(neg, 1 - 1023 - 52, frac, false);
        return;
    }
    *this = pack(neg, E - 1023 - 52, frac | uint64_t{1} << 52, false);
}

ext80::ext80(float v)
{
    *this = ext80(static_cast<double>(v));  // exact
}

ext80::operator double() const
{
    const uint64_t b = tobinary(*this, 53, 11);
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

ext80::operator float() const
{
    const uint32_t b = static_cast<uint32_t>(tobinary(*this, 24, 8));
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

ext80::operator int32_t() const
{
    const unp u = unpack(*this);
    if (u.k == zero)
        return 0;
    if (u.k != finite || u.e + 63 >= 31)
        return INT32_MIN;  // out of range: the x87's integer indefinite
    const uint64_t mag = u.e >= 0 ? u.m << u.e : (u.e <= -64 ? 0 : u.m >> -u.e);
    return u.neg ? static_cast<int32_t>(0 - static_cast<int64_t>(mag)) : static_cast<int32_t>(mag);
}

ext80 operator+(ext80 a, ext80 b)
{
    return addsigned(a, b, false);
}

ext80 operator-(ext80 a, ext80 b)
{
    return addsigned(a, b, true);
}

ext80 operator*(ext80 a, ext80 b)
{
    const unp x = unpack(a), y = unpack(b);
    const bool neg = x.neg != y.neg;
    if (x.k == nan || y.k == nan)
        return quietnan();
    if (x.k == infinite || y.k == infinite)
        return x.k == zero || y.k == zero ? quietnan() : infinity(neg);
    if (x.k == zero || y.k == zero)
        return signedzero(neg);
    return pack(neg, x.e + y.e, u128{x.m} * y.m, false);
}

ext80 operator/(ext80 a, ext80 b)
{
    const unp x = unpack(a), y = unpack(b);
    const bool neg = x.neg != y.neg;
    if (x.k == nan || y.k == nan || (x.k == y.k && (x.k == zero || x.k == infinite)))
        return quietnan();
    if (x.k == infinite || y.k == zero)
        return infinity(neg);
    if (x.k == zero || y.k == infinite)
        return signedzero(neg);
    // 64 quotient bits or more, then two more, then the remainder as sticky.
    const u128 n = u128{x.m} << 64;
    u128 q = n / y.m;
    u128 r = n % y.m;
    q = q << 2 | (r << 2) / y.m;
    r = (r << 2) % y.m;
    return pack(neg, x.e - y.e - 66, q, r != 0);
}

bool operator==(ext80 a, ext80 b)
{
    const unp x = unpack(a), y = unpack(b);
    if (x.k == nan || y.k == nan)
        return false;
    if (x.k == zero || y.k == zero)
        return x.k == y.k;
    return x.k == y.k && x.neg == y.neg && x.e == y.e && x.m == y.m;
}

namespace {

// -1, 0 or 1 for a below, equal to or above b; 2 when unordered.
int compare(ext80 a, ext80 b)
{
    const unp x = unpack(a), y = unpack(b);
    if (x.k == nan || y.k == nan)
        return 2;
    // Magnitudes as ordered keys: zero lowest, infinity highest.
    const auto key = [](const unp &u) -> i128 {
        if (u.k == zero)
            return 0;
        if (u.k == infinite)
            return i128{1} << 100;
        return (static_cast<i128>(u.e + 20000) << 64) | u.m;
    };
    const i128 kx = x.neg ? -key(x) : key(x);
    const i128 ky = y.neg ? -key(y) : key(y);
    return kx < ky ? -1 : kx > ky ? 1 : 0;
}

}  // namespace

bool operator<(ext80 a, ext80 b)
{
    return compare(a, b) == -1;
}

bool operator<=(ext80 a, ext80 b)
{
    const int c = compare(a, b);
    return c == -1 || c == 0;
}

ext80 extsqrt(ext80 x)
{
    unp u = unpack(x);
    if (u.k == zero)
        return x;
    if (u.k == nan || u.neg)
        return quietnan();
    if (u.k == infinite)
        return x;
    // An even exponent: m' 2^e' with m' of 64 or 65 bits.
    u128 m = u.m;
    int32_t e = u.e;
    if (e & 1) {
        m <<= 1;
        --e;
    }
    // Digit by digit, two radicand bits a step: the 33 pairs of m', then
    // 34 pairs of zeros, give a 67-bit root of m' 2^68; the remainder says
    // whether it was exact.
    u128 rem = 0, root = 0;
    for (int i = 66; i >= -68; i -= 2) {
        const uint32_t pair = i >= 0 ? static_cast<uint32_t>((m >> i) & 3) : 0;
        rem = rem << 2 | pair;
        const u128 trial = root << 2 | 1;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    return pack(false, e / 2 - 34, root, rem != 0);
}

ext80 extrint(ext80 x)
{
    const unp u = unpack(x);
    if (u.k != finite || u.e >= 0)
        return x;
    const uint64_t kept = shiftround(u.m, -u.e);
    return kept ? pack(u.neg, 0, kept, false) : signedzero(u.neg);
}

ext80 extldexp(ext80 x, int n)
{
    unp u = unpack(x);
    if (u.k != finite)
        return x;
    const int32_t limit = 70000;
    n = n > limit ? limit : n < -limit ? -limit : n;
    return pack(u.neg, u.e + n, u.m, false);
}

long extlrint(ext80 x)
{
    int64_t v;
    if (!roundwhole(unpack(x), &v) || v < LONG_MIN || v > LONG_MAX)
        return LONG_MIN;
    return static_cast<long>(v);
}

// --- The transcendental functions ------------------------------------------
//
// A wide value: m 2^e with 128 significant bits (bit 127 set) unless zero.
// Products keep their top 128 bits and sums truncate what falls below, so
// each step is off by less than 2^-126 of its result; a chain of a few dozen
// steps stays well inside the 2^-64 the result is rounded to.

namespace {

struct wide {
    bool neg;
    int32_t e;
    u128 m;
};

wide wnorm(bool neg, int32_t e, u128 m)
{
    if (m == 0)
        return wide{false, 0, 0};
    const int s = 127 - top128(m);
    return wide{neg, e - s, m << s};
}

wide wconst(u128 m, int32_t e)
{
    return wide{false, e, m};
}

u128 make128(uint64_t hi, uint64_t lo)
{
    return u128{hi} << 64 | lo;
}

wide wfromext(ext80 x)
{
    const unp u = unpack(x);
    if (u.k != finite)
        return wide{false, 0, 0};
    return wnorm(u.neg, u.e, u.m);
}

wide wfromint(int64_t v)
{
    const bool neg = v < 0;
    return wnorm(neg, 0, neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

ext80 wtoext(const wide &w)
{
    return pack(w.neg, w.e, w.m, false);
}

wide wmul(const wide &a, const wide &b)
{
    if (a.m == 0 || b.m == 0)
        return wide{false, 0, 0};
    const uint64_t a1 = static_cast<uint64_t>(a.m >> 64), a0 = static_cast<uint64_t>(a.m);
    const uint64_t b1 = static_cast<uint64_t>(b.m >> 64), b0 = static_cast<uint64_t>(b.m);
    const u128 hh = u128{a1} * b1, hl = u128{a1} * b0, lh = u128{a0} * b1, ll = u128{a0} * b0;
    // The middle column with its carries, then the top 128 bits of 256.
    const u128 mid = (hl & ~uint64_t{0}) + (lh & ~uint64_t{0}) + (ll >> 64);
    u128 hi = hh + (hl >> 64) + (lh >> 64) + (mid >> 64);
    const uint64_t lo = static_cast<uint64_t>(mid);
    int32_t e = a.e + b.e + 128;
    if (!(hi >> 127)) {
        hi = hi << 1 | lo >> 63;
        --e;
    }
    return wide{a.neg != b.neg, e, hi};
}

wide wadd(wide a, wide b)
{
    if (b.m == 0)
        return a;
    if (a.m == 0)
        return b;
    if (b.e > a.e || (b.e == a.e && b.m > a.m)) {
        const wide t = a;
        a = b;
        b = t;
    }
    const int32_t d = a.e - b.e;
    if (d >= 127)
        return a;
    const u128 x = a.m >> 1, y = (b.m >> 1) >> d;
    return wnorm(a.neg, a.e + 1, a.neg == b.neg ? x + y : x - y);
}

wide wneg(wide a)
{
    a.neg = !a.neg;
    return a;
}

// a / n for a small whole n.
wide wdivsmall(const wide &a, uint32_t n)
{
    const u128 q = a.m / n, r = a.m % n;
    const int s = 127 - top128(q);  // at most 32
    const u128 m = s ? q << s | (r << s) / n : q;
    return wide{a.neg, a.e - s, m};
}

// num / den for whole numbers with 0 < num < den < 2^100, bit by bit.
wide wdivint(bool neg, u128 num, u128 den)
{
    u128 q = 0;
    int32_t e = 0;
    while (!(q >> 127)) {
        num <<= 1;
        q <<= 1;
        --e;
        if (num >= den) {
            num -= den;
            q |= 1;
        }
    }
    return wide{neg, e, q};
}

bool negligible(const wide &term, const wide &sum)
{
    return term.m == 0 || term.e + 128 < sum.e;
}

const wide ln2 = wconst(make128(0xb17217f7d1cf79abu, 0xc9e3b39803f2f6afu), -128);
const wide invln2 = wconst(make128(0xb8aa3b295c17f0bbu, 0xbe87fed0691d3e89u), -127);
// pi/2 = c1 2^-63 + c2, c1 of 64 bits, so that x - k c1 2^-63 is exact.
constexpr uint64_t halfpi1 = 0xc90fdaa22168c235u;
const wide halfpi2 = wide{true, -193, make128(0xece675d1fc8f8cbbu, 0x5bf6c7ddd660ce30u)};

// 2^f - 1, as the x87's f2xm1: e^t - 1 for t = f ln 2, by its series.
ext80 f2xm1(ext80 f)
{
    const wide t = wmul(wfromext(f), ln2);
    if (t.m == 0)
        return f;
    wide sum = t, term = t;
    for (uint32_t n = 2; n < 80; ++n) {
        term = wdivsmall(wmul(term, t), n);
        if (negligible(term, sum))
            break;
        sum = wadd(sum, term);
    }
    return wtoext(sum);
}

// sin r and cos r for |r| up to about pi/4, by their series.
void sincoswide(const wide &r, wide *s, wide *c)
{
    const wide r2 = wmul(r, r);
    wide sinsum = r, term = r;
    for (uint32_t n = 2; n < 80; n += 2) {
        term = wneg(wdivsmall(wdivsmall(wmul(term, r2), n), n + 1));
        if (negligible(term, sinsum))
            break;
        sinsum = wadd(sinsum, term);
    }
    wide cossum = wfromint(1);
    term = cossum;
    for (uint32_t n = 1; n < 80; n += 2) {
        term = wneg(wdivsmall(wdivsmall(wmul(term, r2), n), n + 1));
        if (negligible(term, cossum))
            break;
        cossum = wadd(cossum, term);
    }
    *s = sinsum;
    *c = cossum;
}

// x - k pi/2 for the k nearest x 2/pi, and k; false when |x| is 2^20 or
// more, beyond the reduction's reach.
bool reduce(ext80 x, wide *r, int32_t *k)
{
    const unp u = unpack(x);
    if (u.k == zero) {
        *r = wide{false, 0, 0};
        *k = 0;
        return true;
    }
    if (u.k != finite || u.e + 63 >= 20)
        return false;
    const double approx = static_cast<double>(x) * 0.63661977236758134;
    const int32_t q = static_cast<int32_t>(approx < 0 ? approx - 0.5 : approx + 0.5);
    *k = q;
    if (q == 0) {
        *r = wfromext(x);
        return true;
    }
    // Both on the grid 2^s: x is a 64-bit value of at least pi/4 in
    // magnitude, k c1 2^-63 one of at most 85 bits.
    const int32_t s = u.e < -63 ? u.e : -63;
    const i128 xi = static_cast<i128>(u.m) << (u.e - s);
    const i128 xs = u.neg ? -xi : xi;
    const i128 ki = static_cast<i128>(q) * static_cast<i128>(halfpi1);
    const i128 diff = xs - (ki << (-63 - s));
    const bool neg = diff < 0;
    const wide exact = wnorm(neg, s, static_cast<u128>(neg ? -diff : diff));
    wide tail = wmul(wfromint(q), halfpi2);
    *r = wadd(exact, wneg(tail));
    return true;
}

}  // namespace

ext80 extexp2(ext80 x)
{
    const unp u = unpack(x);
    if (u.k == nan)
        return quietnan();
    if (u.k == infinite)
        return u.neg ? signedzero(false) : x;
    if (u.k == finite && u.e + 63 >= 15)
        return u.neg ? signedzero(false) : infinity(false);
    const ext80 whole = extrint(x);
    const ext80 f = x - whole;
    return extldexp(f2xm1(f) + 1, static_cast<int32_t>(whole));
}

ext80 extlog2(ext80 x)
{
    const unp u = unpack(x);
    if (u.k == nan || (u.neg && u.k != zero))
        return quietnan();
    if (u.k == zero)
        return infinity(true);
    if (u.k == infinite)
        return x;
    // x = M 2^k with M = m 2^-63 in [sqrt(1/2), sqrt(2)); log2 x =
    // k + 2 atanh(t) / ln 2 with t = (M - 1) / (M + 1), |t| < 0.172.
    int32_t k = u.e + 63;
    i128 num = static_cast<i128>(u.m) - (i128{1} << 63);
    i128 den = static_cast<i128>(u.m) + (i128{1} << 63);
    if (u.m > 0xb504f333f9de6484u) {  // M above sqrt(2): M / 2
        ++k;
        num = static_cast<i128>(u.m) - (i128{1} << 64);
        den = static_cast<i128>(u.m) + (i128{1} << 64);
    }
    if (num == 0)
        return ext80(k);
    const bool neg = num < 0;
    const wide t = wdivint(neg, static_cast<u128>(neg ? -num : num), static_cast<u128>(den));
    const wide t2 = wmul(t, t);
    wide sum = wfromint(1), power = t2;
    for (uint32_t n = 3; n < 200; n += 2) {
        const wide term = wdivsmall(power, n);
        if (negligible(term, sum))
            break;
        sum = wadd(sum, term);
        power = wmul(power, t2);
    }
    wide lnm = wmul(t, sum);
    lnm.e += 1;
    return wtoext(wadd(wfromint(k), wmul(lnm, invln2)));
}

ext80 extsin(ext80 x)
{
    wide r, s, c;
    int32_t k;
    if (!reduce(x, &r, &k))
        return quietnan();
    if (r.m == 0 && k == 0)
        return x;  // keeps the sign of zero
    sincoswide(r, &s, &c);
    switch (k & 3) {
    case 0: return wtoext(s);
    case 1: return wtoext(c);
    case 2: return wtoext(wneg(s));
    default: return wtoext(wneg(c));
    }
}

ext80 extcos(ext80 x)
{
    wide r, s, c;
    int32_t k;
    if (!reduce(x, &r, &k))
        return quietnan();
    sincoswide(r, &s, &c);
    switch (k & 3) {
    case 0: return wtoext(c);
    case 1: return wtoext(wneg(s));
    case 2: return wtoext(wneg(c));
    default: return wtoext(s);
    }
}

// --- Neighbours ------------------------------------------------------------

namespace {

// Values in order, one apart for neighbours, across binades and zero.
i128 ordinal(ext80 x)
{
    const int32_t E = x.se & expmask;
    const i128 mag = E ? (static_cast<i128>(E) << 63) + (x.sig - topbit) : x.sig;
    return x.se & 0x8000u ? -mag : mag;
}

ext80 fromordinal(i128 o)
{
    const bool neg = o < 0;
    const i128 mag = neg ? -o : o;
    const int32_t E = static_cast<int32_t>(mag >> 63);
    const uint64_t low = static_cast<uint64_t>(mag) & (topbit - 1);
    const uint64_t sig = E ? low | topbit : low;
    return extbits(static_cast<uint16_t>((neg ? 0x8000 : 0) | E), sig);
}

}  // namespace

ext80 extstep(ext80 x, int32_t n)
{
    return fromordinal(ordinal(x) + n);
}
