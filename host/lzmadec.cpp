// The raw LZMA decoder; see lzmadec.h. The output buffer is the dictionary:
// matches copy from what was decoded before.
#include "lzmadec.h"

namespace {

// Where each group of probability counters starts.
enum : uint32_t {
    isMatch = 0,              // [state][posState], 12 x 16
    isRep = 192,              // [state]
    isRepG0 = 204,
    isRepG1 = 216,
    isRepG2 = 228,
    isRep0Long = 240,         // [state][posState]
    posSlot = 432,            // [length state][64], 4 x 64
    specPos = 688,            // distances of slots 4 to 13, 115
    align = 803,              // low four bits of the longer distances, 16
    matchLen = 819,           // a length coder each, 514
    repLen = 1333,
    literal = 1847,           // [literal state][0x300]
};
static_assert(literal == lzma_probcount(0, 0) - 0x300);

// Offsets within a length coder.
enum : uint32_t { lenChoice = 0, lenChoice2 = 1, lenLow = 2, lenMid = 130, lenHigh = 258 };

struct rangedec {
    const uint8_t *in, *end;
    uint32_t range, code;
    bool overrun;

    void normalize()
    {
        if (range < (1u << 24)) {
            range <<= 8;
            code = code << 8 | next();
        }
    }
    uint32_t next()
    {
        if (in == end) {
            overrun = true;
            return 0;
        }
        return *in++;
    }
    uint32_t bit(uint16_t *p)
    {
        const uint32_t bound = (range >> 11) * *p;
        uint32_t b;
        if (code < bound) {
            range = bound;
            *p = uint16_t(*p + ((2048 - *p) >> 5));
            b = 0;
        } else {
            range -= bound;
            code -= bound;
            *p = uint16_t(*p - (*p >> 5));
            b = 1;
        }
        normalize();
        return b;
    }
    // bits most significant first, on a tree of counters from p[1]
    uint32_t tree(uint16_t *p, uint32_t bits)
    {
        uint32_t m = 1;
        for (uint32_t i = 0; i < bits; ++i)
            m = m << 1 | bit(p + m);
        return m - (1u << bits);
    }
    // bits least significant first, on a tree of counters from p[1]
    uint32_t reverse(uint16_t *p, uint32_t bits)
    {
        uint32_t m = 1, v = 0;
        for (uint32_t i = 0; i < bits; ++i) {
            const uint32_t b = bit(p + m);
            m = m << 1 | b;
            v |= b << i;
        }
        return v;
    }
    // bits of even probability
    uint32_t direct(uint32_t bits)
    {
        uint32_t v = 0;
        while (bits--) {
            range >>= 1;
            const uint32_t b = code >= range;
            if (b)
                code -= range;
            v = v << 1 | b;
            normalize();
        }
        return v;
    }
    uint32_t length(uint16_t *p, uint32_t posState)
    {
        if (!bit(p + lenChoice))
            return tree(p + lenLow + posState * 8, 3);
        if (!bit(p + lenChoice2))
            return 8 + tree(p + lenMid + posState * 8, 3);
        return 16 + tree(p + lenHigh, 8);
    }
};

} // namespace

bool lzma_decode(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize,
                 uint32_t lc, uint32_t lp, uint32_t pb, uint16_t *probs)
{
    // Larger ones would shift by more than a byte's width and count
    // positions past the counters.
    if (lc > lzma_maxlc || lp > lzma_maxlp || pb > lzma_maxpb)
        return false;
    const uint32_t count = lzma_probcount(lc, lp);
    for (uint32_t i = 0; i < count; ++i)
        probs[i] = 1024;
    rangedec rc{in, in + insize, 0xffffffffu, 0, false};
    // The first byte of a stream is always zero; the next four start the code.
    if (rc.next() != 0)
        return false;
    for (int i = 0; i < 4; ++i)
        rc.code = rc.code << 8 | rc.next();

    uint32_t state = 0, rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    uint32_t pos = 0;
    const uint32_t pbMask = (1u << pb) - 1, lpMask = (1u << lp) - 1;
    while (pos < outsize) {
        if (rc.overrun)
            return false;
        const uint32_t posState = pos & pbMask;
        if (!rc.bit(probs + isMatch + state * 16 + posState)) {
            // A literal, coded in the context of the byte before it and, right
            // after a match, of the byte the match would have continued with.
            const uint32_t prev = pos ? out[pos - 1] : 0;
            uint16_t *p = probs + literal + 0x300 * (((pos & lpMask) << lc) + (prev >> (8 - lc)));
            uint32_t symbol = 1;
            if (state >= 7) {
                uint32_t matchByte = out[pos - rep0 - 1];
                do {
                    const uint32_t matchBit = (matchByte >> 7) & 1;
                    matchByte <<= 1;
                    const uint32_t b = rc.bit(p + ((1 + matchBit) << 8) + symbol);
                    symbol = symbol << 1 | b;
                    if (b != matchBit)
                        break;
                } while (symbol < 0x100);
            }
            while (symbol < 0x100)
                symbol = symbol << 1 | rc.bit(p + symbol);
            out[pos++] = uint8_t(symbol);
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }
        uint32_t len;
        if (rc.bit(probs + isRep + state)) {
            if (!pos)
                return false;
            if (!rc.bit(probs + isRepG0 + state)) {
                if (!rc.bit(probs + isRep0Long + state * 16 + posState)) {
                    // One byte from the last distance.
                    state = state < 7 ? 9 : 11;
                    out[pos] = out[pos - rep0 - 1];
                    ++pos;
                    continue;
                }
            } else {
                uint32_t dist;
                if (!rc.bit(probs + isRepG1 + state)) {
                    dist = rep1;
                } else {
                    if (!rc.bit(probs + isRepG2 + state)) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            len = rc.length(probs + repLen, posState);
            state = state < 7 ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            len = rc.length(probs + matchLen, posState);
            state = state < 7 ? 7 : 10;
            const uint32_t slot = rc.tree(probs + posSlot + (len < 3 ? len : 3) * 64, 6);
            if (slot < 4) {
                rep0 = slot;
            } else {
                const uint32_t bits = (slot >> 1) - 1;
                rep0 = (2 | (slot & 1)) << bits;
                if (slot < 14) {
                    rep0 += rc.reverse(probs + specPos + rep0 - slot, bits);
                } else {
                    rep0 += rc.direct(bits - 4) << 4;
                    rep0 += rc.reverse(probs + align, 4);
                }
                if (rep0 == 0xffffffffu)
                    return false; // the end marker, before the output is whole
            }
        }
        if (rep0 >= pos)
            return false;
        len += 2;
        while (len-- && pos < outsize) {
            out[pos] = out[pos - rep0 - 1];
            ++pos;
        }
    }
    return !rc.overrun;
}
