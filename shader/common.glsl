
// What every pass starts from: nothing drawn yet, the pixel's place on the
// screen, the music time and the scene row in force.
void passPrologue() {
  fragColor = vec4(0);
  exactOne = min(abs(uU.x) + 1., 1.);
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

vec3 cosinePalette(float t, vec3 a, vec3 b, vec3 c, vec3 d) {
  return a + b * cos(6.28318 * (c * t + d));
}

// Four octaves of value noise: the hash the noise pass wrote into the 800x600
// noise texture, one texel per unit of v at any frame size, smoothed by the
// bilinear filter. Result in [0, 1].
float noiseFbm(vec2 v) {
  vec2 q1 = octaveRotation * v * 2.02;
  vec2 q2 = octaveRotation * q1 * 2.03;
  vec2 q3 = octaveRotation * q2 * 2.01;
  vec2 size = vec2(800, 600);
  return (.5 * texture(noiseTex, v / size).r + .25 * texture(noiseTex, q1 / size).r +
          .125 * texture(noiseTex, q2 / size).r + .0625 * texture(noiseTex, q3 / size).r) / .9375;
}
