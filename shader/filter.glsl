
// Texture reads weighed by the program itself, so that every renderer gives
// the same value: renderers filter to precisions of their own (some round
// the mix of two 8-bit texels to 1/255, others keep it in floats, GPUs use
// fixed-point weights of their own). Texels are taken whole with texelFetch
// and mixed with weights that are whole steps of a texel, taken from the
// coordinate by exact operations (p - .5, its floor and its fraction are
// exact in single precision). Indices wrap as GL_REPEAT wraps. The textures
// are sampled nowhere else.
//
//   texelSquare(p, size, steps, w)  the four texels around p: x0, x1, y0, y1,
//                                   and the weights of x1 and y1 in steps
//   texelLevels(s, x, y)            a texel of an 8-bit texture, levels 0-255
//   mixLevels(s, t, w)              the bilinear mix of t in 256ths of a level
//   noiseLevel(v)                   the noise texture mixed in 65536ths

// The whole number i wrapped into [0, size). The quotient may be off in its
// last place; the correction takes the index back into range.
int wrapIndex(float i, float size) {
  float w = i - size * floor(i / size);
  return int(w < 0. ? w + size : w >= size ? w - size : w);
}

// p in texel units (texel centres at half-integers) of a texture of the
// given size: the columns x0, x1 and rows y0, y1 of the four texels around
// it, wrapped, and in w the weights of x1 and y1 in whole steps of a texel
// (those of x0 and y0 are steps less them). p is rounded first: it is often
// a product, which a compiler could otherwise fuse with the - .5.
ivec4 texelSquare(vec2 p, vec2 size, float steps, out vec2 w) {
  vec2 q = R(p) - .5, i = floor(q);
  w = floor((q - i) * steps);
  int x0 = wrapIndex(i.x, size.x), y0 = wrapIndex(i.y, size.y);
  return ivec4(x0, x0 + 1 == int(size.x) ? 0 : x0 + 1, y0, y0 + 1 == int(size.y) ? 0 : y0 + 1);
}

// The renderer's 8-bit to float conversion may be a unit in the last place
// off k/255; the level itself is not.
vec4 texelLevels(sampler2D s, int x, int y) {
  return floor(texelFetch(s, ivec2(x, y), 0) * 255. + .5);
}

// a and b mixed with the weight w of b in 256ths: in 256ths of a's unit,
// exact while the result stays below 2^24.
vec4 mixPair(vec4 a, vec4 b, float w) {
  return a * 256. + (b - a) * w;
}

// The four texels mixed with weights in 256ths: 65536ths of a level, each
// step a whole number below 2^24, so exact in any order, fused or not.
vec4 mixLevels(sampler2D s, ivec4 t, vec2 w) {
  return mixPair(mixPair(texelLevels(s, t.x, t.z), texelLevels(s, t.y, t.z), w.x),
                 mixPair(texelLevels(s, t.x, t.w), texelLevels(s, t.y, t.w), w.x), w.y);
}

// The noise texture (unit 1, 800x600, the hash in r) at v in texel units,
// in levels. The ground's height is built from it and its fine pattern is
// read where that height puts it, so the weights are fine (65536ths, where
// 256ths would move the pattern by a texel at a step): the mix along x is
// exact (a whole number of 65536ths below 2^24), along y the product is
// rounded before the sum.
float noiseLevel(vec2 v) {
  vec2 w;
  ivec4 t = texelSquare(v, vec2(800, 600), 65536., w);
  float l00 = texelLevels(noiseTex, t.x, t.z).r, l10 = texelLevels(noiseTex, t.y, t.z).r;
  float l01 = texelLevels(noiseTex, t.x, t.w).r, l11 = texelLevels(noiseTex, t.y, t.w).r;
  float a = l00 + (l10 - l00) * w.x * (1. / 65536.), b = l01 + (l11 - l01) * w.x * (1. / 65536.);
  return a + R((b - a) * (w.y * (1. / 65536.)));
}
