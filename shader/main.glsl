
// The show's program holds every pass. The blur's (BLUR defined) holds the
// post pass and the blur's columns, the scene's (SCENE defined) the scene
// pass alone: a renderer that runs every branch under a mask pays for every
// pass a program holds in each of its passes. The straight form (STRAIGHT
// defined) is the show's program as it was before the scene had a program
// of its own and before the values and table passes: one program for every
// pass, each pixel computing what the frame shares and its hashes itself.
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
#ifndef BLUR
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
  }
#if !defined(SCENE) || defined(STRAIGHT)
  else if (uU.y <= 3.) {
    // Post pass, on the blur's column sums in unit 0 (alpha: the frame's):
    // letterbox, blur, the timed logo and title cut-outs, grading, vignette
    // and display gamma.
    if (abs(screenPos.y) > .75) return;
    fragColor = texelFetch(tex, ivec2(F.xy), 0);
    fragColor.rgb = blurRow(screenUV);
    postFinish();
  } else if (uU.y <= 4.) {
    // Blur columns (mode 4), before the post pass: the frame's vertical
    // sums per texel column for this row, and the frame's alpha, into a
    // float target. The letterbox rows are never read.
    if (abs(screenPos.y) > .75) return;
    fragColor = vec4(blurColumn(screenUV), texelLevels(tex, int(F.x), int(F.y)).a * (1. / 255.));
  }
#if !defined(BLUR) && !defined(SCENE) && !defined(STRAIGHT)
  else if (uU.y <= 5.) {
    // Hash table pass, once (1024x16): H of four whole numbers a texel,
    // from -32768 on.
    int k = (int(F.y) << 12) + (int(F.x) << 2) - 32768;
    fragColor = vec4(H(float(k)), H(float(k + 1)), H(float(k + 2)), H(float(k + 3)));
  } else {
    // Values pass, once a frame (5x1): what the scene's pixels share.
    frameSetup();
    fragColor = frameValue(min(int(F.x), 4));
  }
#endif
#endif
}
