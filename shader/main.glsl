
// Each program holds the passes it draws, and no other: a renderer that runs
// every branch under a mask pays for every pass a program holds in each of
// its passes, and a compiler that inlines every call works on all of them
// at once. The show's program holds the passes drawn once (the noise and the
// hash table) and the values pass, the blur's (BLUR defined) the post pass
// and the blur's columns, the scene's (SCENE defined) the scene pass. The
// straight form (STRAIGHT defined) is the program as it was before the scene
// had a program of its own and before the values and table passes: every
// pass in one program, each pixel computing what the frame shares and its
// hashes itself.
void main() {
  passPrologue();

  if (uU.y <= 0.) {
    // Noise pass: a fixed hash per pixel, the same every frame.
#if !defined(BLUR) && (!defined(SCENE) || defined(STRAIGHT))
    fragColor = vec4(H(F.x + H(F.y)));
#endif
  } else if (uU.y <= 1.) {
    // White pass: glyph coverage.
    fragColor = vec4(1);
  } else if (uU.y <= 2.) {
    // Scene pass. Letterbox rows and the time before the first scene stay
    // empty.
#if !defined(BLUR) && (defined(SCENE) || defined(STRAIGHT))
    if (abs(screenPos.y) > .8 || sceneStyle <= 0) return;
#ifdef STRAIGHT
    frameSetup();
#else
    frameLoad();
#endif
    vec3 d = N(vec3(screenPos, camZoom));
    vec3 rayDir = R(R(camBasis[0] * d.x) + R(camBasis[1] * d.y)) + R(camBasis[2] * d.z);
    vec3 sceneColor = groundOrSky(rayDir) + lensLight(rayDir);
    fragColor.rgb = toneMap(sceneColor);
    fragColor.a = sceneAlpha();
#endif
  } else if (uU.y <= 3.) {
    // Post pass, on the blur's column sums in unit 0 (alpha: the frame's):
    // letterbox, blur, the timed logo and title cut-outs, grading, vignette
    // and display gamma.
#if defined(BLUR) || defined(STRAIGHT)
    if (abs(screenPos.y) > .75) return;
    fragColor = texelFetch(tex, ivec2(F.xy), 0);
    fragColor.rgb = blurRow(screenUV);
    postFinish();
#endif
  } else if (uU.y <= 4.) {
    // Blur columns (mode 4), before the post pass: the frame's vertical
    // sums per texel column for this row, and the frame's alpha, into a
    // float target. The letterbox rows are never read.
#if defined(BLUR) || defined(STRAIGHT)
    if (abs(screenPos.y) > .75) return;
    fragColor = vec4(blurColumn(screenUV), texelLevels(tex, int(F.x), int(F.y)).a * (1. / 255.));
#endif
  } else if (uU.y <= 5.) {
    // Hash table pass, once (256x256): H of one whole number a texel, from
    // -32768 on, row by row.
#if !defined(BLUR) && !defined(SCENE) && !defined(STRAIGHT)
    fragColor = vec4(H(float((int(F.y) << 8) + int(F.x) - 32768)));
#endif
  } else {
    // Values pass, once a frame (5x1): what the scene's pixels share.
#if !defined(BLUR) && !defined(SCENE) && !defined(STRAIGHT)
    frameSetup();
    fragColor = frameValue(min(int(F.x), 4));
#endif
  }
}
