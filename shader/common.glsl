
// What every pass starts from: nothing drawn yet, the pixel's place on the
// screen, the music time and the scene row in force.
void passPrologue() {
  fragColor = vec4(0);
  roundingBound = 3e38 * min(abs(uU.x) + 1., 1.);
  resolution = vec2(textureSize(tex, 0));
  screenPos = (2. * F.xy - resolution) / resolution.y;
  screenUV = F.xy / resolution;
  musicTime = uU.x;
  for (int i = 0; i < 7; i++)
    if (musicTime >= sceneStartTimes[i]) {
      sceneStyle = styleTable[i];
      sceneCamera = cameraTable[i];
    }
}

// dot(a, b) and cross(a, b) with each product rounded (R), summed in the
// order written (the first sum rounded too, so that no compiler regroups).
float dotR(vec3 a, vec3 b) {
  return R(R(a.x * b.x) + R(a.y * b.y)) + R(a.z * b.z);
}

vec3 crossR(vec3 a, vec3 b) {
  return vec3(R(a.y * b.z) - R(a.z * b.y), R(a.z * b.x) - R(a.x * b.z), R(a.x * b.y) - R(a.y * b.x));
}

// v at unit length, to a unit or two in the last place on any renderer: the
// renderer's inverse square root (which the language lets be off by far more
// in some) refined by one Newton step, each product rounded in the order
// written (compilers regroup s * r * r and v * (r * k) each their own way).
// The result is rounded too: a compiler regroups (v * k) * b, where a caller
// multiplies a component by b, into v * (k * b) in some programs and not in
// others. The rays and the camera's axes come from N, and at the horizon an
// error of 10^-6 moves the ground's fine pattern by a texel.
vec3 N(vec3 v) {
  float s = dotR(v, v), r = inversesqrt(s);
  return R(v * R(r * (1.5 - R(R(.5 * s * r) * r))));
}

// sin x (quarter 0) or cos x (quarter 1) for the camera's angles, within a
// few units in the last place on any renderer, where the language lets a
// renderer's own sin be off by 10^-4 (a tenth of a unit of the camera's
// orbit, a texel of the ground's fine pattern). x is reduced by the nearest
// whole quarter turn n with pi/2 in three parts (the first two products
// exact for |n| < 512, |x| < 800), then a polynomial on [-pi/4, pi/4].
// x is rounded first, so that no compiler folds a product in it with 2/pi.
float cameraSine(float x, int quarter) {
  x = R(x);
  float n = floor(R(x * .636619772) + .5);
  float r = ((x - n * 1.5703125) - n * 4.83751297e-4) - R(n * 7.54978995e-8), z = r * r;
  int turns = (int(n) + quarter) & 3;
  float v = (turns & 1) == 0 ? r + R(R(r * z) * (-.166666546 + R(z * (.00833216087 + R(z * -.000195152959)))))
                             : R(1. - R(.5 * z)) + R(R(z * z) * (.0416666457 + R(z * (-.00138873163 + R(z * .0000244331571)))));
  return turns > 1 ? -v : v;
}

vec3 cosinePalette(float t, vec3 a, vec3 b, vec3 c, vec3 d) {
  return a + b * cos(6.28318 * (c * t + d));
}

// v turned by about -36.87 degrees between noise octaves (the matrix
// (.8, .6; -.6, .8)), each product rounded.
vec2 octaveTurn(vec2 v) {
  return vec2(R(.8 * v.x) + R(.6 * v.y), R(.8 * v.y) - R(.6 * v.x));
}

// Four octaves of value noise: the hash the noise pass wrote into the 800x600
// noise texture, one texel per unit of v at any frame size, mixed
// bilinearly (filter.glsl). The octaves weigh 8, 4, 2 and 1 fifteenths,
// summed in the order written. Result in [0, 1]. v is rounded first, and
// each octave's v: a compiler folds a product in the argument with the
// turn's constants otherwise.
float noiseFbm(vec2 v) {
  v = R(v);
  vec2 q1 = R(octaveTurn(v) * 2.02), q2 = R(octaveTurn(q1) * 2.03), q3 = R(octaveTurn(q2) * 2.01);
  return R(R(R(R(8. * noiseLevel(v) + 4. * noiseLevel(q1)) + 2. * noiseLevel(q2)) + noiseLevel(q3)) * (1. / (15. * 255.)));
}
