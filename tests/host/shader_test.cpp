// The fragment program's frame and post pass, one pass at a time in a
// windowless context.
#include <cmath>

#include "frame.h"
#include "gl_harness.h"
#include "text.h"

namespace {

using ShaderFrame = GlHarness;

// Counts distinct values of channel c along a pixel row.
int distinct_in_row(const Pixels &p, int y, int c) {
  bool seen[256] = {};
  int n = 0;
  for (int x = 0; x < 800; x++) {
    int v = p.at(x, y)[c];
    if (!seen[v]) n += (seen[v] = true);
  }
  return n;
}

enum Kind { noise, white, scene_empty, picture, columns, hashes, values };

TEST_F(ShaderFrame, PassModeIsChosenByThresholds) {
  struct Case {
    float mode;
    Kind kind;
  } cases[] = {{-1, noise},      {0, noise}, {0.5f, white},   {1, white}, {1.5f, scene_empty},
               {2, scene_empty}, {2.5f, picture}, {3, picture}, {3.5f, columns}, {4, columns}, {4.5f, hashes}, {5, hashes},
               {5.5f, values}, {7, values}};
  // Alpha 128 tells the blur's columns, which carry the frame's alpha, from
  // the post pass, which ends opaque.
  fill_constant(200, 100, 0, 128);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    // Each mode with the show's program that draws it, whose branch for
    // the mode is the pass; before 1 s the scene pass draws nothing, which
    // tells it from the post pass.
    use(frame_program(c.mode));
    draw(0.5f, c.mode, 290, 310);
    Pixels p = read();
    auto centre = p.at(400, 300);
    switch (c.kind) {
      case noise:
        EXPECT_GT(distinct_in_row(p, 300, 0), 100);
        EXPECT_EQ(centre[0], centre[1]);
        EXPECT_EQ(centre[0], centre[3]);
        break;
      case white:
        EXPECT_EQ(p.max_in_rows(300, 300), 255);
        EXPECT_EQ(centre, (std::array<int, 4>{255, 255, 255, 255}));
        break;
      case scene_empty:
        EXPECT_EQ(p.max_in_rows(290, 310), 0);
        break;
      case picture:
        // Opaque, and not white: the post pass reads unit 0 as column sums
        // in 256ths of a level, which this 8-bit texture's values (below 1)
        // leave at 0.
        EXPECT_EQ(centre[3], 255);
        EXPECT_LT(centre[0], 255);
        break;
      case columns:
        // 37 taps summed in 256ths of a level, which the 8-bit target
        // clamps where the texture has any: 255 in G, 0 in B.
        EXPECT_EQ(centre[3], 128);
        EXPECT_EQ(centre[1], 255);
        EXPECT_EQ(centre[2], 0);
        break;
      case hashes: {
        // The hash of one whole number a pixel, 256 a row: hash noise
        // along the row, and (x, 300) holds what (x + 256, 299) does.
        EXPECT_GT(distinct_in_row(p, 300, 0), 100);
        int unlike = 0;
        for (int x = 0; x < 544; x++) unlike += p.at(x, 300) != p.at(x + 256, 299);
        EXPECT_EQ(unlike, 0);
        break;
      }
      case values:
        // Texel 0 of the frame's values: the camera's place (x about
        // 500, height 200, z about -5, clamped to the 8-bit target).
        EXPECT_EQ(p.at(0, 300), (std::array<int, 4>{255, 255, 0, 128}));
        break;
    }
  }
}

TEST_F(ShaderFrame, ScenePassIsEmptyBeforeOneSecondAndInItsLetterbox) {
  fill_constant(128, 128, 128, 255);
  use(frame_program(2));
  for (float t : {-1.f, 0.f, 0.5f, 0.999f}) {
    SCOPED_TRACE(t);
    draw(t, 2);
    EXPECT_EQ(read().max_in_rows(0, 599), 0);
  }
  for (float t : {20.f, 45.f, 140.f}) {
    SCOPED_TRACE(t);
    draw(t, 2);
    Pixels p = read();
    EXPECT_EQ(p.max_in_rows(0, 59), 0);
    EXPECT_EQ(p.max_in_rows(540, 599), 0);
    EXPECT_EQ(p.max_in_rows(60, 60, 3), 255);
    EXPECT_EQ(p.max_in_rows(539, 539, 3), 255);
  }
}

// The scene pass of the frame at t, with or without the greeting lines in B.
Pixels scene_at(float t, bool greetings) {
  if (greetings) {
    frame_draw(t, pass_scene);
  } else {
    frame_draw(t, pass_titles);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glLoadIdentity();
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 800, 600, 0);
    GlHarness::use(frame_program(2));
    reinterpret_cast<PFNGLUNIFORM2FPROC>(gl_proc("glUniform2f"))(1, t, 2);
    glRects(-1, -1, 1, 1);
    GlHarness::use(GlHarness::show);
  }
  return GlHarness::read();
}

TEST_F(ShaderFrame, GreetingBandIsPaintedOnTheGroundInOddBlocksOnly) {
  // 57 s lies in block 8 of warped time, 60 s in block 9.
  for (float t : {57.f, 60.f}) {
    SCOPED_TRACE(t);
    Pixels with = scene_at(t, true), without = scene_at(t, false);
    int brighter = 0;
    for (int y = 60; y < 540; y++)
      for (int x = 0; x < 800; x++) brighter += with.at(x, y)[0] > without.at(x, y)[0] + 8;
    if (t < 58) EXPECT_EQ(brighter, 0);
    else EXPECT_GT(brighter, 2000);
  }
}

TEST_F(ShaderFrame, NoiseIsFixedPerPixelAndLeftAloneByTheGlyphPasses) {
  frame_draw(0, pass_noise);
  Pixels first = read();
  frame_draw(37.5f, pass_greetings);
  Pixels afterGlyphs = read();
  int differing = 0;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 800; x++) differing += first.at(x, y)[0] != afterGlyphs.at(x, y)[0];
  EXPECT_EQ(differing, 0);
  EXPECT_GT(distinct_in_row(first, 123, 0), 100);
  EXPECT_EQ(first.max_in_rows(0, 599, 1), 0);
}

TEST_F(ShaderFrame, CopiedNoiseAndGlyphsWithoutProgramAreThePassesOfTheProgram) {
  // The frame's passes up to the greetings, twice: the first noise pass of
  // the process draws the noise, the later ones copy it.
  frame_draw(0, pass_greetings);
  frame_draw(0, pass_greetings);
  Pixels frame = read();
  // The same passes drawn by the show's program: the noise pass (mode 0)
  // into R and A, the white pass (mode 1) for the glyphs into G and B.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT);
  auto uniform = reinterpret_cast<PFNGLUNIFORM2FPROC>(gl_proc("glUniform2f"));
  glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
  uniform(1, 0, 0);
  glLoadIdentity();
  glRects(-1, -1, 1, 1);
  glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
  uniform(1, 0, 1);
  text_draw_titles();
  glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_TRUE);
  text_draw_greetings();
  glLoadIdentity();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  Pixels drawn = read();
  int differing = 0, covered = 0;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 800; x++) {
      differing += frame.at(x, y) != drawn.at(x, y);
      covered += drawn.at(x, y)[1] == 255 || drawn.at(x, y)[2] == 255;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(covered, 10000);
  EXPECT_GT(distinct_in_row(frame, 5, 0), 100);
}

TEST_F(ShaderFrame, NoiseFbmOfAConstantFieldIsThatConstant) {
  GLuint program = build_with_main("void main() { fragColor = vec4(noiseFbm(F.xy * 1.37 + 3.1)); }\n");
  use(program);
  for (int c : {0, 51, 200, 255}) {
    SCOPED_TRACE(c);
    fill_constant(static_cast<uint8_t>(c), 0, 0, 0);
    draw(0, 0, 0, 20);
    Pixels p = read();
    for (int x : {0, 17, 399, 799}) EXPECT_NEAR(p.at(x, 10)[0], c, 1);
  }
}

// The blur's two passes as the show runs them, with the raw sums as the
// picture: uU.x chooses the camera, whose spread is 0.3 or 0.5.
GLuint raw_blur_program() {
  return GlHarness::build_with_main(
      "void main() {\n"
      "  sceneCamera = int(uU.x); screenUV = F.xy / resolution;\n"
      "  fragColor = vec4(uU.y > 3. ? blurColumn(screenUV) : blurRow(screenUV), 1);\n"
      "}\n");
}

TEST_F(ShaderFrame, BlurOfAConstantFieldBrightensBy1369Over1296) {
  GLuint program = raw_blur_program();
  for (int camera : {3, 4}) {
    for (int c : {0, 77, 128, 240}) {
      SCOPED_TRACE(camera * 1000 + c);
      fill_constant(static_cast<uint8_t>(c), static_cast<uint8_t>(c), static_cast<uint8_t>(c), 255);
      double expected = std::min(255.0, c * 1369.0 / 1296.0);
      post(static_cast<float>(camera), 0, 599, program);
      Pixels p = read();
      for (int y : {0, 80, 300, 560, 599})
        for (int x : {0, 400, 799}) EXPECT_NEAR(p.at(x, y)[0], expected, 1.01);
    }
  }
}

TEST_F(ShaderFrame, BlurSpreadVanishesSidewaysAtTheMiddleRowAndVerticallyAtRow240) {
  GLuint program = raw_blur_program();
  // Stripes of 0 and 100, one texel wide: any spread across them averages to 50.
  std::vector<uint8_t> columns(800 * 600 * 4), rows(800 * 600 * 4);
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 800; x++) {
      columns[(y * 800 + x) * 4] = x % 2 ? 100 : 0;
      rows[(y * 800 + x) * 4] = y % 2 ? 100 : 0;
    }
  fill(columns);
  post(4, 300, 300, program);
  EXPECT_NEAR(read().at(401, 300)[0], 100 * 1369.0 / 1296.0, 1.01);
  fill(rows);
  post(4, 240, 241, program);
  Pixels p = read();
  EXPECT_NEAR(p.at(400, 241)[0], 100 * 1369.0 / 1296.0, 1.01);
  EXPECT_NEAR(p.at(400, 240)[0], 0, 1.01);
  // Far from those rows the taps spread over both stripes.
  post(4, 500, 500, program);
  EXPECT_NEAR(read().at(400, 500)[0], 50 * 1369.0 / 1296.0, 6);
}

TEST_F(ShaderFrame, PostPassLetterboxesRows0To74And525To599) {
  fill_constant(180, 160, 140, 255);
  post(30);
  Pixels p = read();
  EXPECT_EQ(p.max_in_rows(0, 74), 0);
  EXPECT_EQ(p.max_in_rows(525, 599), 0);
  EXPECT_EQ(p.at(400, 75)[3], 255);
  EXPECT_EQ(p.at(400, 524)[3], 255);
  EXPECT_GT(p.at(400, 75)[0], 0);
}

TEST_F(ShaderFrame, VignetteIsOneAtTheCentreAndFallsTowardsTheEdges) {
  // A bright field saturates the grading curve, leaving only the vignette
  // raised to the display gamma.
  fill_constant(240, 240, 240, 255);
  post(30);
  Pixels p = read();
  auto vignette = [](int x, int y) {
    double u = (x + 0.5) / 800, v = (y + 0.5) / 600;
    return 0.5 + 0.5 * std::pow(16 * u * v * (1 - u) * (1 - v), 0.3);
  };
  EXPECT_EQ(p.at(400, 300)[0], 255);
  EXPECT_NEAR(vignette(400, 75), 0.890, 0.001);
  for (int c = 0; c < 3; c++) {
    EXPECT_NEAR(p.at(400, 75)[c], 255 * std::pow(vignette(400, 75), 0.4545), 1.01);
    EXPECT_NEAR(p.at(5, 300)[c], 255 * std::pow(vignette(5, 300), 0.4545), 1.01);
  }
}

TEST_F(ShaderFrame, SceneAlphaCutsThePictureOnlyInTheTwoTitleWindows) {
  // With alpha a, a cut-out pixel of colour c looks like colour c * a
  // without any cut; the constant field makes the blur radius irrelevant.
  enum Cut { none, full, partly };
  struct Case {
    float time;
    Cut cut;
  } cases[] = {{14, none}, {14.3f, partly}, {20, full},   {26, none},
               {30, none}, {150, none},     {160, full},  {170, none}};
  auto centre = [](float t, uint8_t colour, uint8_t alpha) {
    fill_constant(colour, colour, colour, alpha);
    post(t, 300, 300);
    return read().at(400, 300)[1];
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time);
    int uncut = centre(c.time, 204, 255);
    int halfAlpha = centre(c.time, 204, 128);
    int halfColour = centre(c.time, 102, 255);
    switch (c.cut) {
      case none:
        EXPECT_EQ(halfAlpha, uncut);
        EXPECT_EQ(centre(c.time, 204, 0), uncut);
        break;
      case full:
        EXPECT_NEAR(halfAlpha, halfColour, 2);
        EXPECT_EQ(centre(c.time, 204, 0), 0);
        break;
      case partly:
        EXPECT_GT(halfAlpha, halfColour + 2);
        EXPECT_LT(halfAlpha, uncut - 2);
        break;
    }
  }
}

}  // namespace
