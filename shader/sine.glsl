
// The hash's sine: sin(x) correctly rounded to single precision on any
// implementation with IEEE single-precision arithmetic. The platform's sin
// is not used there because the hash multiplies its error by 43758.
//
//   exactSine(x, false)  the argument reduced exactly in integers, the series
//                        summed in float-float; where that sum lies too near
//                        the midpoint between two floats to round it surely,
//                        summed again in 96-bit fixed point
//   exactSine(x, true)   always in fixed point (for tests of that path)
//
// Nothing is `precise` (GLSL ES 3.00, WebGL2's, has no such word), and
// none needs to be: every product whose rounding matters is exact, and a
// compiler that may fuse and reorder may also fold the rounding error of a
// sum, (a + b) - a, to b: each such sum is taken through R (header.glsl), a
// bound the compiler cannot see, so that no rule matches and no fused
// multiply-add skips a rounding. (A program that calls these functions calls
// passPrologue first, which sets that bound from the uniform.)

// 2/pi, 32 bits a word, after two words of zeros.
const uint twoOverPi[10] = uint[](0u, 0u, 0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u, 0xDB629599u,
                                  0x3C439041u, 0xFE5163ABu, 0xDEBBC561u);

// The nearest whole number of quarter turns (pi/2) to a = |x| >= 2^-39,
// modulo 4, and a's distance from it in f: 126 bits of a quarter turn as
// 16-bit limbs, f[7] the highest. s is -1 where a lies below that multiple.
int quarterTurns(float a, out uint f[8], out float s) {
  uint bits = floatBitsToUint(a), m = bits & 0x7FFFFFu | 0x800000u;
  // a = m 2^(e-23). The 128 bits of 2/pi from bit e-24 on (bit i weighs
  // 2^-i) give a * 2/pi modulo 4 as m times them, in units of 2^-126: the
  // bits before them add whole multiples of four quarter turns, the bits
  // after them less than 2^-102 of one.
  int p = int(bits >> 23) - 88, w = p >> 5, shift = p & 31;
  uint window[8];
  for (int j = 0; j < 4; j++) {
    uint word = twoOverPi[w + j] << shift | (shift > 0 ? twoOverPi[w + j + 1] >> (32 - shift) : 0u);
    window[7 - 2 * j] = word >> 16;
    window[6 - 2 * j] = word & 0xFFFFu;
  }
  // m times the window, modulo 2^128: the low 16 bits of m, then the high 8
  // one limb up.
  uint carry = 0u;
  for (int k = 0; k < 8; k++) {
    uint t = (m & 0xFFFFu) * window[k] + carry;
    f[k] = t & 0xFFFFu;
    carry = t >> 16;
  }
  carry = 0u;
  for (int k = 0; k < 7; k++) {
    uint t = (m >> 16) * window[k] + f[k + 1] + carry;
    f[k + 1] = t & 0xFFFFu;
    carry = t >> 16;
  }
  // Bits 126 and 127 count the quarter turns; a fraction of a half or more
  // rounds up, and the distance is then 2^126 less the fraction.
  int turns = int(f[7] >> 14);
  s = 1.;
  if ((f[7] & 0x2000u) != 0u) {
    turns++;
    s = -1.;
    carry = 1u;
    for (int k = 0; k < 8; k++) {
      uint t = (f[k] ^ 0xFFFFu) + carry;
      f[k] = t & 0xFFFFu;
      carry = t >> 16;
    }
  }
  f[7] &= 0x3FFFu;
  return turns & 3;
}

// a + b exactly, as the float nearest it and the rest.
vec2 twoSum(float a, float b) {
  float s = a + b, v = R(s) - a, e = (a - (s - v)) + (b - v);
  return vec2(s, e);
}

// a * b exactly, as the float nearest it and the rest. The factors are
// split at 12 bits by masking, so each partial product is exact; p enters
// the rest through R, so that a fused multiply-add cannot take the unrounded
// a * b in its place.
vec2 twoProduct(float a, float b) {
  float ah = uintBitsToFloat(floatBitsToUint(a) & 0xFFFFF000u), bh = uintBitsToFloat(floatBitsToUint(b) & 0xFFFFF000u);
  float p = a * b, al = a - ah, bl = b - bh, e = ((ah * bh - R(p)) + ah * bl + al * bh) + al * bl;
  return vec2(p, e);
}

// Float-float sum and product: x + y carries about 48 bits.
vec2 ffAdd(vec2 a, vec2 b) {
  vec2 s = twoSum(a.x, b.x);
  float e = s.y + (a.y + b.y), h = s.x + e, l = e - (R(h) - s.x);
  return vec2(h, l);
}

vec2 ffMul(vec2 a, vec2 b) {
  vec2 p = twoProduct(a.x, b.x);
  float e = p.y + (a.x * b.y + a.y * b.x), h = p.x + e, l = e - (R(h) - p.x);
  return vec2(h, l);
}

// Taylor coefficients of (sin r - r) / r^3 and of (cos r - 1) / r^2, in
// powers of r^2: the first four as float-float pairs, the rest as floats.
const float sineSeries[12] = fa(-.166666672, 4.96705388e-09, .00833333377, -4.34617203e-10, -.000198412701,
                                2.72559687e-12, 2.75573188e-06, 3.79357122e-14, -2.50521079e-08,
                                1.60590444e-10, -7.64716361e-13, 2.81145736e-15);
const float cosineSeries[12] = fa(-.5, 0., .0416666679, -1.24176347e-09, -.00138888892, 3.36310944e-11,
                                  2.48015876e-05, -3.40699609e-13, -2.755732e-07, 2.08767559e-09,
                                  -1.14707454e-11, 4.77947726e-14);

// 96-bit fixed point from 0 to 1: six 16-bit limbs, v[5] the highest.
// a += sign * b, modulo 1.
void fixedAdd(inout uint a[6], uint b[6], int sign) {
  uint carry = sign > 0 ? 0u : 1u;
  for (int k = 0; k < 6; k++) {
    uint t = a[k] + (sign > 0 ? b[k] : b[k] ^ 0xFFFFu) + carry;
    a[k] = t & 0xFFFFu;
    carry = t >> 16;
  }
}

// The sine or (odd) cosine of r, summed exactly enough in 96-bit fixed point
// and rounded once to the nearest float, ties to even. r is 96 bits of a
// quarter turn (f's bits 30 to 125): the steps multiply them by pi/2, square
// the distance, then add the terms of the series, each from the last.
float sineFixed(uint f[8], int odd) {
  uint g[6], r[6], z[6], term[6], sum[6], product[12];
  for (int k = 0; k < 6; k++) g[k] = (f[k + 1] >> 14 | f[k + 2] << 2) & 0xFFFFu;
  // pi/2 - 1: the product is added to g.
  uint[6] halfPi = uint[](0xC517u, 0x898Cu, 0x8469u, 0x42D1u, 0xB544u, 0x921Fu);
  for (int n = -1; n < 14; n++) {
    // One product a step, truncated to 96 bits: g (pi/2 - 1), r r, term z.
    for (int k = 0; k < 12; k++) product[k] = 0u;
    for (int i = 0; i < 6; i++) {
      uint carry = 0u, a = n < 0 ? g[i] : n < 1 ? r[i] : term[i];
      for (int j = 0; j < 6; j++) {
        uint t = a * (n < 0 ? halfPi[j] : n < 1 ? r[j] : z[j]) + product[i + j] + carry;
        product[i + j] = t & 0xFFFFu;
        carry = t >> 16;
      }
      product[i + 6] = carry;
    }
    if (n < 0) {
      for (int k = 0; k < 6; k++) r[k] = product[k + 6];
      fixedAdd(r, g, 1);
    } else if (n < 1) {
      // sin r = r - r^3/3! + ..., cos r = 1 - r^2/2! + ... (1 as 0 modulo 1,
      // the sum being below 1); 13 terms reach below 2^-96.
      for (int k = 0; k < 6; k++) {
        z[k] = product[k + 6];
        term[k] = odd > 0 ? 0u : r[k];
        sum[k] = term[k];
      }
      if (odd > 0) term[5] = 0x8000u;
    } else {
      // The term times z over (2n)(2n + 1), or over (2n - 1)(2n) for the
      // cosine, whose first term, 1/2 z, is its starting half times z.
      uint d = odd > 0 && n < 2 ? 1u : uint((2 * n - odd) * (2 * n + 1 - odd)), rest = 0u;
      for (int k = 5; k >= 0; k--) {
        uint t = rest << 16 | product[k + 6];
        term[k] = t / d;
        rest = t - term[k] * d;
      }
      fixedAdd(sum, term, (n & 1) > 0 ? -1 : 1);
    }
  }
  // Limbs shifted in from the highest until the first that is not zero
  // stands in the upper half of high; e is the weight of high's top bit.
  uint high = 0u, low = 0u, rest = 0u;
  int e = 0;
  for (int k = 5; k > -4; k--) {
    uint limb = k >= 0 ? sum[k] : 0u;
    if (high < 0x10000u) {
      high = high << 16 | low >> 16;
      low = low << 16 | limb;
      e = 16 * k - 33;
    } else {
      rest |= limb;
    }
  }
  for (int k = 0; k < 16; k++)
    if (high < 0x80000000u) {
      high = high << 1 | low >> 31;
      low <<= 1;
      e--;
    }
  uint mantissa = high >> 8;
  if ((high & 0x80u) != 0u && ((high & 0x7Fu | low | rest) != 0u || (mantissa & 1u) != 0u)) mantissa++;
  return uintBitsToFloat((uint(e + 127) << 23) + mantissa - 0x800000u);
}

float exactSine(float x, bool slow) {
  float a = abs(x), s;
  if (a < 1e-11) return x;
  uint f[8];
  int turns = quarterTurns(a, f, s), odd = turns & 1;
  // The distance in quarter turns, summed from its highest limb, times pi/2.
  vec2 r = vec2(0);
  for (int k = 7; k > 1; k--) r = ffAdd(r, vec2(float(f[k]) * uintBitsToFloat(uint(16 * k + 1) << 23), 0));
  r = ffMul(r, vec2(1.57079637, -4.37113883e-08));
  // sin r = r + r z P(z) or cos r = 1 + z Q(z), z = r^2: the tail of the
  // series in floats, its first four terms in float-float.
  // (The coefficients are chosen, not indexed, so they stay constants.)
  vec2 z = ffMul(r, r), base = odd > 0 ? vec2(1, 0) : r;
  float tail = odd > 0 ? cosineSeries[11] : sineSeries[11];
  for (int k = 10; k > 7; k--) tail = (odd > 0 ? cosineSeries[k] : sineSeries[k]) + z.x * tail;
  vec2 sum = vec2(tail, 0);
  for (int k = 3; k >= 0; k--)
    sum = ffAdd(odd > 0 ? vec2(cosineSeries[2 * k], cosineSeries[2 * k + 1]) : vec2(sineSeries[2 * k], sineSeries[2 * k + 1]),
                ffMul(z, sum));
  sum = ffAdd(base, ffMul(ffMul(base, z), sum));
  // The sum is within 2^-40 of the value; where that leaves the rounding in
  // doubt, within that of a midpoint (a quarter unit below a power of two),
  // the value is summed again exactly.
  uint bits = floatBitsToUint(sum.x);
  float unit = uintBitsToFloat(bits & 0x7F800000u) * 1.1920929e-07, doubt = 9.09494702e-13 * sum.x;
  if (slow || abs(abs(sum.y) - .5 * unit) < doubt || ((bits & 0x7FFFFFu) == 0u && abs(abs(sum.y) - .25 * unit) < doubt))
    sum.x = sineFixed(f, odd);
  return (x < 0. != turns > 1 != (odd == 0 && s < 0.)) ? -sum.x : sum.x;
}

// The hash of v in [0, 1): the fraction of its exact sine times 43758.5453.
// The product is rounded (R) before its whole part is taken off.
float H(float v) {
  float h = R(exactSine(v, false) * 43758.5453);
  return h - floor(h);
}

// H of the whole number i where the show's picture depends on it: from the
// hash table on unit 2, which holds H of -32768 to 32767, one a texel, 256
// texels a row, as the table pass computed them with H itself.
// The table reaches every stripe the fog leaves visible: the ground's
// colour shows only within 13,200 units of the camera (fogAmount is 1
// beyond, and groundOrSky then takes the sky alone), the camera's x stays
// within 6,000 units of 0 all show long, so a stripe index, x / 5, stays
// within 3,900 of 0; the flares' and the tick blocks' indices are below
// 2,000 (scene_test checks these bounds). Further out any table value will do, and the index is clamped.
// With STRAIGHT defined, H itself: the program as it was before the table.
float hashOf(float i) {
#ifdef STRAIGHT
  return H(i);
#else
  int k = clamp(int(i), -32768, 32767) + 32768;
  return texelFetch(hashTable, ivec2(k & 255, k >> 8), 0).r;
#endif
}
