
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
// noise texture, one texel per unit of v at any frame size, mixed
// bilinearly (filter.glsl). The octaves weigh 8, 4, 2 and 1 fifteenths.
// Result in [0, 1].
float noiseFbm(vec2 v) {
  vec2 q1 = octaveRotation * v * 2.02;
  vec2 q2 = octaveRotation * q1 * 2.03;
  vec2 q3 = octaveRotation * q2 * 2.01;
  return (8. * noiseLevel(v) + 4. * noiseLevel(q1) + 2. * noiseLevel(q2) + noiseLevel(q3)) * (1. / (15. * 255.));
}
