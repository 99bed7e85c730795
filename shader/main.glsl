
void main() {
  passPrologue();

  if (uU.y <= 0.) {
    // Noise pass: a fixed hash per pixel, the same every frame. The blur's
    // program leaves it out too (the show's draws it once).
#ifndef BLUR
    fragColor = vec4(H(F.x + H(F.y)));
#endif
  } else if (uU.y <= 1.) {
    // White pass: glyph coverage.
    fragColor = vec4(1);
  } else if (uU.y <= 2.) {
    // Scene pass. Letterbox rows and the time before the first scene stay
    // empty. The blur's program (BLUR defined) leaves it out: a renderer
    // that runs every branch under a mask pays for the scene in every pass.
#ifndef BLUR
    if (abs(screenPos.y) > .8 || sceneStyle <= 0) return;
    sceneTime();
    float camRoll, camZoom;
    cameraPath(camRoll, camZoom);
    mat3 camBasis = cameraBasis(camPos, camTarget, camRoll);
    vec3 d = N(vec3(screenPos, camZoom));
    vec3 rayDir = R(R(camBasis[0] * d.x) + R(camBasis[1] * d.y)) + R(camBasis[2] * d.z);
    vec3 sceneColor = groundOrSky(rayDir) + lensLight(camBasis, rayDir);
    fragColor.rgb = toneMap(sceneColor);
    fragColor.a = sceneAlpha();
#endif
  } else if (uU.y <= 3.) {
    // Post pass, on the blur's column sums in unit 0 (alpha: the frame's):
    // letterbox, blur, the timed logo and title cut-outs, grading, vignette
    // and display gamma.
    if (abs(screenPos.y) > .75) return;
    fragColor = texelFetch(tex, ivec2(F.xy), 0);
    fragColor.rgb = blurRow(screenUV);
    postFinish();
  } else {
    // Blur columns (mode 4), before the post pass: the frame's vertical
    // sums per texel column for this row, and the frame's alpha, into a
    // float target. The letterbox rows are never read.
    if (abs(screenPos.y) > .75) return;
    fragColor = vec4(blurColumn(screenUV), texelLevels(tex, int(F.x), int(F.y)).a * (1. / 255.));
  }
}
