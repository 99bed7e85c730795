// A decoder of raw LZMA streams (the first-generation format: a range coder
// over literals, matches and repeated matches, without a container), small
// enough for the start-up code of the packed Windows executable, which runs
// before any run-time library.
//
//   uint16_t probs[lzma_probcount(lc, lp)];
//   if (!lzma_decode(in, insize, out, outsize, lc, lp, pb, probs)) ...
//
// The stream's properties lc, lp and pb are given by the caller, and so is
// the exact length of the output; decoding stops there, whether or not an
// end marker follows. Uses no library function and no floating point.
#pragma once

#include <stdint.h>

// The largest properties of the format.
constexpr uint32_t lzma_maxlc = 8, lzma_maxlp = 4, lzma_maxpb = 4;

// Probability counters a stream with these properties needs.
constexpr uint32_t lzma_probcount(uint32_t lc, uint32_t lp) { return 1847 + (0x300u << (lc + lp)); }

// Decodes outsize bytes from in[0, insize) into out. probs is scratch of
// lzma_probcount(lc, lp) entries. False, with nothing read or written, when
// the properties are outside the format's (lc above 8, lp or pb above 4);
// false when the stream ends early, refers before the start of the output,
// or ends with a marker before outsize.
bool lzma_decode(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize,
                 uint32_t lc, uint32_t lp, uint32_t pb, uint16_t *probs);
