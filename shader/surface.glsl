
// Ground colour before lighting (rgb) and the stripe coverage mask (a).
// Stripes every 5 units along x fade into field cells of 100 by 200 units
// with distance; during odd blocks a greeting line is painted along -z.
vec4 surfaceMaterial(vec3 point) {
  vec3 v = point;
  float distFade = C(.0015 * length(camPos.xz - v.xz));
  float detailNoise = noiseFbm(10. * v.xz);
  v.x += noiseFbm(.1 * v.zz);
  float stripeWave = abs(fract(R(.2 * v.x) - R(.1 * detailNoise)) * 2. - 1.);
  float stripeMask = mix(smoothstep(0., 1., (stripeWave - (.2 - detailNoise)) / (.4 - (.2 - detailNoise))), 1., distFade);

  float fieldCell = noiseFbm(floor(vec2(.01 * (v.x + 2.), .005 * (v.z + R(100. * piConst)))));
  float fieldValue = R(R(.1 * hashOf(floor(R(.2 * v.x) - .5))) +
                       R(.2 * R(.9 * mix(noiseFbm(floor(vec2(.05 * (v.x + 2.), .001 * v.z))), fieldCell,
                                         noiseFbm(vec2(.001 * v.x, .005 * v.z)))))) +
                     R(.8 * fieldCell);

  if (sceneStyle <= 3) fieldValue += 1.;
  fieldValue += .03 * blockHash16;
  vec3 colour = cosinePalette(paletteScale * fieldValue, vec3(.5), vec3(.5), vec3(2, 1, 0), vec3(.5, .2, .25));

  float blockIndex = floor(warpedTime / 8.);
  if (sceneCamera < 8 && warpedTime > 72. && mod(mod(blockIndex, 14.), 2.) > .5) {
    float greetingRow = .88 - .125 * floor(mod(blockIndex - 8., 14.) / 2.);
    v.z = mod(v.z + 1000., 2000.) - 1000.;
    colour += 1.5 * textMask(R(-.0008 * v.zx) + vec2(.5, greetingRow), 1., vec2(0), vec4(.5, greetingRow, .49, 1. / 14.)).b;
  }

  // The gap ramp's divisor vanishes at detailNoise 0.5; from there up the
  // ramp is 1 at every stripeWave, so that value is taken at 0.5 as well.
  float gapRamp = detailNoise >= .5 ? 1. : smoothstep(0., 1., (stripeWave - (.4 - detailNoise)) / (-.1 - (.4 - detailNoise)));
  vec3 gap = vec3(.2, .25, .2) * gapRamp;
  return vec4(mix(gap, colour * (.2 + 2. * detailNoise), stripeMask), stripeMask * (.6 + R(.2 * detailNoise)));
}

// Height of the ground, 0 to 50 units, from slow noise.
float terrainHeight(vec3 point) {
  return R(50. * noiseFbm(.005 * point.xz));
}
