
// The post pass's blur: a 37x37 box of taps around each pixel whose spread
// grows with the distance from the middle row (sideways) and from the row
// 0.1 below it (up and down). Each tap weighs 1/36^2, so the blur also
// brightens by 1369/1296.
//
// The spread depends on the pixel's row alone and bilinear filtering is
// separable, so the box is the sum, over its 37 sideways taps, of the
// bilinear mix of per-column sums of its 37 vertical taps. The blur runs in
// two passes of 37 taps: blurColumn writes each texel column's vertical sum
// for the output row into a float target, blurRow sums those sideways. Both
// textures repeat, as the one box did past the picture's edges.

// The spread (sideways, vertical) for the row at v.
vec2 blurRadius(float v) {
  return pow(abs(vec2(2. * v - 1., 2. * (v + .1) - 1.)), vec2(1.5)) *
         (sceneCamera == 3 || sceneCamera == 7 || sceneCamera == 8 ? .3 : .5);
}

// First pass, at the pixel's own column and the output row c.y: the 37
// vertical taps of the frame in unit 0 (its columns' centres need no
// weights sideways), each mixed between two rows with weights in 256ths
// (filter.glsl): the column's sum in 256ths of a level, a whole number below
// 2^22, exact in any order. The 1/36 of each tap is left to blurRow.
vec3 blurColumn(vec2 c) {
  float radius = blurRadius(c.y).y;
  vec3 sum = vec3(0);
  for (float j = -18.; j <= 18.; j++) {
    vec2 w;
    ivec4 t = texelSquare(vec2(F.x, (c.y + R(.004 * j * radius)) * resolution.y), resolution, 256., w);
    sum += mixPair(texelLevels(tex, t.x, t.z), texelLevels(tex, t.x, t.w), w.y).rgb;
  }
  return sum;
}

// Second pass, at the pixel c: the 37 sideways taps of the column sums in
// unit 0 along the pixel's own row, each mixed between two columns with
// weights in 256ths in whole numbers (below 2^30) and summed exactly in two
// halves, the upper from bit 12 on; rounded once, then scaled by 1/36 for
// each pass and to [0, 1].
vec3 blurRow(vec2 c) {
  float radius = blurRadius(c.y).x;
  uvec3 high = uvec3(0), low = uvec3(0);
  for (float i = -18.; i <= 18.; i++) {
    vec2 w;
    ivec4 t = texelSquare(vec2((c.x + R(.001 * i * radius)) * resolution.x, F.y), resolution, 256., w);
    uvec3 tap = uvec3(texelFetch(tex, ivec2(t.x, t.z), 0).rgb) * uint(256. - w.x) +
                uvec3(texelFetch(tex, ivec2(t.y, t.z), 0).rgb) * uint(w.x);
    high += tap >> 12u;
    low += tap & 4095u;
  }
  return C((vec3(high) * 4096. + vec3(low)) * (1. / (36. * 36. * 255. * 65536.)));
}

// What the post pass does after its blur, on fragColor (rgb the blurred
// scene, a the scene's alpha): the timed logo and title cut-outs, grading,
// vignette and display gamma; alpha 1.
void postFinish() {
  float cut = smoothstep(0., 1., (abs(musicTime - 20.) / 6. - .9) / .1) *
              smoothstep(0., 1., (abs(musicTime - 160.) / 10. - .9) / .1);
  fragColor.rgb = mix(fragColor.rgb * fragColor.a, fragColor.rgb, cut);
  fragColor.rgb = pow(fragColor.rgb, vec3(.8, .9, 1.2));
  fragColor.rgb = smoothstep(0., 1., fragColor.rgb / .8);
  fragColor.rgb *= .5 + .5 * pow(16. * screenUV.x * screenUV.y * (1. - screenUV.x) * (1. - screenUV.y), .3);
  fragColor = vec4(pow(fragColor.rgb, vec3(.4545)), 1);
}
