#include "sine_reference.h"

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>

float sine_reference(float x) {
  // 24-bit MPFR numbers round as floats do (the show's arguments and
  // results are far from the subnormal range).
  mpfr_t v;
  mpfr_init2(v, 24);
  mpfr_set_flt(v, x, MPFR_RNDN);
  mpfr_sin(v, v, MPFR_RNDN);
  float result = mpfr_get_flt(v, MPFR_RNDN);
  mpfr_clear(v);
  return result;
}

float hash_reference(float v) {
  // The product of two floats is exact in a double, so rounding it once to
  // a float gives the single-precision product; the fraction is exact.
  float h = static_cast<float>(static_cast<double>(sine_reference(v)) * static_cast<double>(43758.5453f));
  return h - std::floor(h);
}

float noise_reference(float x, float y) {
  return hash_reference(x + hash_reference(y));
}

namespace {

float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint32_t to_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace

std::vector<float> sine_arguments() {
  std::vector<float> args;
  for (int y = 0; y < 600; y++) args.push_back(y + .5f);
  for (int y = 0; y < 600; y++) {
    float inner = hash_reference(y + .5f);
    for (int x = 0; x < 800; x++) args.push_back(x + .5f + inner);
  }
  std::mt19937 random(20261213);
  for (int i = -20000; i <= 20000; i++) args.push_back(static_cast<float>(i));
  for (int i = 0; i < 200000; i++) args.push_back(static_cast<float>(static_cast<int>(random() % 2000001) - 1000000));
  // Floats below 2,000 evenly in their bit patterns (every binade alike),
  // from 2^-20 on, and evenly in value; then sampled to a million.
  const uint32_t low = to_bits(0x1p-20f), high = to_bits(2000.f), top = to_bits(1e6f);
  for (int i = 0; i < 500000; i++) args.push_back(from_bits(low + random() % (high - low)));
  for (int i = 0; i < 300000; i++) args.push_back(2000.f * static_cast<float>(random() >> 8) * 0x1p-24f);
  for (int i = 0; i < 100000; i++) args.push_back(-from_bits(high + random() % (top - high)));
  for (int i = 0; i < 50000; i++) {
    double k = 1 + random() % 636620;
    float near = static_cast<float>(k * M_PI_2);
    args.push_back(std::nextafter(near, 0.f));
    args.push_back(near);
    args.push_back(std::nextafter(near, 2e6f));
  }
  // The 40 floats from 2^-10 to 2,000 whose sines lie nearest the midpoint
  // between two floats (2^-29 to 2^-23 of their spacing, found by a search
  // of all of them here): the float-float sum alone rounds some the wrong way.
  static const float nearMidpoint[] = {
      0x1.e35bc6p+7f, 0x1.e7061ep-2f, 0x1.9eab2ep-4f, 0x1.a88a5p+6f, 0x1.0ca1d4p-5f, 0x1.3e42p+1f,
      0x1.e64002p-2f, 0x1.41f49cp+0f, 0x1.0a403p-10f, 0x1.09e25p+8f, 0x1.2ee95ep+8f, 0x1.ce1026p+2f,
      0x1.404b8cp-6f, 0x1.c4dfap-4f, 0x1.61246ep-10f, 0x1.89093ep+10f, 0x1.e57bf6p-8f,
      0x1.baf404p+7f, 0x1.ed68fp+7f, 0x1.dcfea2p-9f, 0x1.0d67a4p+0f, 0x1.601ac4p-2f, 0x1.ad543cp-7f,
      0x1.c5db48p-7f, 0x1.48300ep+1f, 0x1.d036dp+9f, 0x1.1e07f2p+10f, 0x1.96259cp+5f,
      0x1.7f3cf6p+7f, 0x1.642422p+4f, 0x1.3267bcp+3f, 0x1.32f992p+10f, 0x1.540dp-9f, 0x1.ad0664p-5f,
      0x1.47c316p-2f, 0x1.21bc82p+10f, 0x1.8198aep-2f, 0x1.91b9d4p-1f, 0x1.c847eap+8f,
      0x1.4b5168p-5f};
  args.insert(args.end(), std::begin(nearMidpoint), std::end(nearMidpoint));
  for (float big : {1e7f, 16777215.f, 1e10f, 1e20f, 3e30f, 1e38f, 3.4028235e38f, -2.5e37f}) args.push_back(big);
  return args;
}
