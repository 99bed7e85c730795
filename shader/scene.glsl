
// The stages of the scene pass, in the order main runs them.

// Ticks of the music, and the time that surges 0.237 s ahead four times per
// bar, ending at ticks 0, 4, 72 and 56 of every 128-tick bar.
void sceneTime() {
  tickIndex = floor(musicTime / .029296875);
  blockHash64 = H(floor((tickIndex - 8.) / 64.));
  blockHash16 = H(floor((tickIndex - 8.) / 16.));
  warpedTime = R(R(R(musicTime + R(.237 * barStep(musicTime))) + R(.237 * barStep(musicTime - 4. * .029296875))) +
                 R(.237 * barStep(musicTime + 56. * .029296875))) + R(.237 * barStep(musicTime + 72. * .029296875));
}

vec3 skyLight(vec3 rayDir) {
  return skyColor - .5 * rayDir.y * rayDir.y;
}

// Product of three mask samples along the normal: 1/2 for each sample whose
// mask is 0, 1 where the mask reaches the sample's distance.
float groundOcclusion(vec3 hitPoint, vec3 surfNormal) {
  float occlusion = 1.;
  for (int i = 0; i < 3; i++) {
    float d = fa(.01, .07, .15)[i];
    occlusion *= exp2(min(0., surfaceMaterial(hitPoint + R(surfNormal * d)).a / d - 1.));
  }
  return occlusion;
}

float fogAmount(float hitDist) {
  return 1. - exp(-1e-7 * hitDist * hitDist);
}

// The ground where the ray meets it, lit, shaded, fogged and hazed; the sky
// where it does not. A ray parallel to the ground shows sky.
vec3 groundOrSky(vec3 rayDir) {
  float hitDist = rayDir.y < 0. ? -(dot(camPos, vec3(0, 1, 0)) + 0.) / dot(rayDir, vec3(0, 1, 0)) : -1.;
  if (hitDist < 0.) return skyLight(rayDir);

  vec3 firstHit = camPos + R(hitDist * rayDir);
  float cloudDensity = .1 + 2. * smoothstep(0., 1., noiseFbm(R(.01 * firstHit.xz) + R(vec2(.05, 1) * warpedTime)) / .4) *
                                (.5 + .5 * noiseFbm(R(.1 * firstHit.xz) + R(vec2(.05, .1) * warpedTime))) *
                                smoothstep(0., 1., (noiseFbm(R(.005 * firstHit.xz) - R(vec2(.01, .1) * warpedTime)) - .3) / .3);

  // The height only slides the shading point further along the ray.
  float groundHeight = terrainHeight(firstHit);
  hitDist += groundHeight;
  vec3 hitPoint = camPos + R(hitDist * rayDir);
  vec3 heightNormal = N(vec3(groundHeight - terrainHeight(hitPoint + .5 * diffBasis.xyy), 50,
                             groundHeight - terrainHeight(hitPoint + .5 * diffBasis.yyx)));
  vec4 material = surfaceMaterial(hitPoint);
  vec3 maskNormal = N(vec3(material.a - surfaceMaterial(hitPoint + .04 * diffBasis.xyy).a, .1,
                           material.a - surfaceMaterial(hitPoint + .04 * diffBasis.yyx).a));
  // The mean of the two, rounded once (mix is each renderer's own formula).
  vec3 surfNormal = .5 * (heightNormal + maskNormal);
  vec3 reflDir = reflect(rayDir, surfNormal);
  float occlusion = groundOcclusion(hitPoint, surfNormal);

  // Sun diffuse and gloss.
  vec3 halfDir = N(sunDir - rayDir);
  float diffuse = C(dot(surfNormal, sunDir));
  vec3 litColor = R(material.rgb * 2.2 * diffuse * vec3(1.3, 1, .7)) +
                  R(5. * pow(C(dot(surfNormal, halfDir)), 16.) * diffuse *
                    (.4 + .96 * pow(C(1. - dot(halfDir, sunDir)), 2.)) * vec3(1.3, 1, .7) * material.a);
  // Sky fill and sky reflection.
  float skyVis = occlusion * sqrt(C(.5 + .5 * surfNormal.y));
  litColor += R(material.rgb * .6 * skyVis * vec3(1.15, .6, .4)) +
              R(2. * smoothstep(0., 1., (reflDir.y + .2) / .4) * skyVis *
                (.04 + .96 * pow(C(1. + dot(surfNormal, rayDir)), 5.)) * vec3(.4, .6, 1.1) * material.a);

  float cloudShade = C(1. - .8 * C(screenPos.y + .5) *
                                smoothstep(0., 1., (noiseFbm(R(.005 * hitPoint.xz) + vec2(.5) - R(vec2(.01, .1) * warpedTime)) - .1) / .3));
  // Where the fog is whole (from about 13,200 units on), the sky alone: a
  // renderer whose mix is x + a (y - x) would carry the ground's last bits
  // into it, and hashOf has no stripes to give from so far out.
  float fog = fogAmount(hitDist);
  vec3 fogged = fog < 1. ? mix(litColor * cloudShade, skyColor, fog) : skyColor;
  return mix(fogged, mix(1.8 * vec3(2, .3, .5), vec3(.9, 1, .8), C(cloudDensity * cloudDensity)),
             C(smoothstep(0., 1., (.5 * screenPos.y + .2) / 1.7) * cloudDensity));
}

// Lens-flare ghosts (camera 7 only) and the two glow lobes around the sun.
vec3 lensLight(vec3 rayDir) {
  float sunAlign = .5 * (dot(rayDir, sunDir) + 1.);
  vec3 light = (1. + flicker) * vec3(1, .9, .2) * pow(sunAlign, 164.) + (.5 + flicker) * vec3(1, 1, .9) * pow(sunAlign, 34.);
  // Outside camera 7 the flares add exactly nothing; leaving the sum out
  // there also keeps a ghost's infinite centre value from turning into NaN.
  if (sceneCamera != 7) return light;

  vec3 flareSum = vec3(0);
  for (float j = 0.; j < 10.; j++) {
    float g = hashOf(200. * j) * 2. - .5;
    flareSum += (40. * max(.01 - pow(length(screenPos + flareCentre * g), 5. * hashOf(j) + .1), 0.) +
                 .5 * max(.01 / length(screenPos - flareCentre * g * .6), 0.)) *
                (cos(vec3(3.25, 1.92, 1.6) + 4. * g) * .5 + .5);
    flareSum += .01 * (2. * max(.1 / pow(length(screenPos - flareCentre), .2), 0.)) - .01;
  }
  float flareGain = .5 + 4. * flicker;
  return light + vec3(.4, .02, 0) * 2. * flareGain * C(flareSum * exp(1. - length(screenUV - flareCentre)));
}

// What the whole frame shares, computed once a frame by the values pass
// (frameLoad reads it back) or, with STRAIGHT defined, by every pixel.
void frameSetup() {
  sceneTime();
  float camRoll;
  cameraPath(camRoll, camZoom);
  camBasis = cameraBasis(camPos, camTarget, camRoll);
  flicker = pow(noiseFbm(vec2(10. * warpedTime)), 4.);
  flareCentre = N(transpose(inverse(camBasis)) * -sunDir).xy;
  // The ground palette's scale, by scene style.
  paletteScale = sceneStyle > 5 ? 1. + 8. * blockHash64
               : sceneStyle > 3 ? 2. + 4. * blockHash64
                                : .65 * (sin(-.2 * warpedTime - .1 * blockHash16) * .5 + .5);
}

// The values pass's texels, four values each: texel i is frameValue(i).
vec4 frameValue(int i) {
  return vec4[](vec4(camPos, warpedTime), vec4(camBasis[0], camZoom), vec4(camBasis[1], flicker),
                vec4(camBasis[2], paletteScale), vec4(flareCentre, blockHash16, sceneCamera))[i];
}

// The values of frameSetup as the values pass wrote them (unit 3).
void frameLoad() {
  vec4 v[5];
  for (int i = 0; i < 5; i++) v[i] = texelFetch(frameValues, ivec2(i, 0), 0);
  camPos = v[0].xyz;
  warpedTime = v[0].w;
  camBasis = mat3(v[1].xyz, v[2].xyz, v[3].xyz);
  camZoom = v[1].w;
  flicker = v[2].w;
  paletteScale = v[3].w;
  flareCentre = v[4].xy;
  blockHash16 = v[4].z;
  sceneCamera = int(v[4].w);
}

// Tone map, fade in between 1 and 2 s, fade out between 160 and 165 s.
vec3 toneMap(vec3 sceneColor) {
  return sceneColor / (1. + sceneColor) * smoothstep(0., 1., musicTime - 1.) * smoothstep(0., 1., (musicTime - 165.) / -5.);
}

// 0 on the logo panel off the mark's strokes and on the title glyphs of the
// line the music time selects, 1 elsewhere. Each box spans the texture rows
// of its own title line, from the gap below it to the gap above it: the
// titles' ascenders and i-dots reach 0.76 em above their baselines (0.114 in
// v), so the boxes end at v 0.254, 0.406, 0.541 and 0.711, midway through
// the empty rows between neighbouring lines.
float sceneAlpha() {
  vec4 title = musicTime <= 20.  ? textMask(screenUV - vec2(.001, -.25), 1.7, vec2(0), vec4(.5, .626, .3, .05))
             : musicTime <= 155. ? textMask(screenUV - vec2(-.004, -.172), 2.2, vec2(0), vec4(.5, .475, .3, .03))
                                 : textMask(screenUV - vec2(.015, -.09), 1.9, vec2(0), vec4(.5, .33, .3, .04));
  vec2 logo = logoDistance(4. * screenPos);
  return (1. - smoothstep(0., 1., logo.x / .01) * smoothstep(0., 1., (logo.y - .01) / -.01)) * (1. - title.g);
}
