// The post pass in two passes of 37 taps against the one pass of 37 x 37
// taps it replaced, kept here as the reference: the same picture, within a
// level, from the same frame texture.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "frame.h"
#include "gl_harness.h"

namespace {

// The post pass as it was read in one pass: every tap of the box straight
// from the frame in unit 0, mixed bilinearly by the program's own filter
// (filter.glsl), then the show's own cut-outs, grading, vignette and gamma
// (postFinish). It reads only the music time of uU.
const char *const oneBoxPost = R"(
vec3 oneBoxBlur(vec3 c) {
  vec2 radius = pow(abs(vec2(2. * c.y - 1., 2. * (c.y + .1) - 1.)), vec2(1.5)) *
                (sceneCamera == 3 || sceneCamera == 7 || sceneCamera == 8 ? .3 : .5);
  vec3 sum = vec3(0);
  for (float i = -18.; i <= 18.; i++)
    for (float j = -18.; j <= 18.; j++) {
      vec2 w;
      ivec4 t = texelSquare(vec2(c.x + .001 * i * radius.x, c.y + .004 * j * radius.y) * resolution, resolution, 256., w);
      sum += mixLevels(tex, t, w).rgb;
    }
  return C(sum * (1. / (1296. * 255. * 65536.)));
}

void main() {
  passPrologue();
  if (abs(screenPos.y) > .75) return;
  fragColor = texelFetch(tex, ivec2(F.xy), 0);
  fragColor.rgb = oneBoxBlur(vec3(screenUV, screenUV.y));
  postFinish();
}
)";

// Differences between two pictures over a band of rows.
struct Difference {
  int largest = 0;
  long differing = 0;  // channel values that differ at all
  long values = 0;
  std::string where;
};

Difference compare_rows(const Pixels &want, const Pixels &got, int y0, int y1) {
  Difference d;
  for (int y = y0; y <= y1; y++)
    for (int x = 0; x < 800; x++)
      for (int c = 0; c < 4; c++) {
        int delta = std::abs(want.at(x, y)[c] - got.at(x, y)[c]);
        d.values++;
        d.differing += delta != 0;
        if (delta > d.largest) {
          d.largest = delta;
          d.where = "x " + std::to_string(x) + ", y " + std::to_string(y) + ", channel " + "RGBA"[c] + ": " +
                    std::to_string(want.at(x, y)[c]) + " became " + std::to_string(got.at(x, y)[c]);
        }
      }
  return d;
}

// Noise in all four channels, the same in every run: the taps that wrap
// past the picture's edges and the bilinear mixes between them all show.
std::vector<uint8_t> random_frame() {
  std::mt19937 random(20261213);
  std::vector<uint8_t> rgba(static_cast<size_t>(800) * 600 * 4);
  for (uint8_t &v : rgba) v = static_cast<uint8_t>(random() >> 24);
  return rgba;
}

class TwoPassBlur : public GlHarness {
 protected:
  static GLuint reference;
  static void SetUpTestSuite() {
    GlHarness::SetUpTestSuite();
    reference = build_with_main(oneBoxPost);
  }

  // Both forms of the post pass on texture 1 at `time`; checks the bound
  // on the rows the blur spreads most (the top and bottom 40 of the
  // picture, 75 to 114 and 485 to 524) and on the rest.
  static void expect_same_picture(float time, const char *fixture) {
    use(reference);
    draw(time, 3);
    Pixels want = read();
    use(show);
    post(time);
    Pixels got = read();
    struct Band {
      const char *name;
      int y0, y1;
    } bands[] = {{"bottom", 75, 114}, {"middle", 115, 484}, {"top", 485, 524}, {"letterbox", 0, 74}};
    for (const Band &band : bands) {
      Difference d = compare_rows(want, got, band.y0, band.y1);
      std::printf("%s at %.1f s, %s rows: largest difference %d, %.3f %% of values differ\n", fixture, time,
                  band.name, d.largest, 100.0 * d.differing / d.values);
      EXPECT_LE(d.largest, 1) << fixture << " at " << time << " s, " << band.name << " rows: " << d.where;
      // Here 0.001 to 0.009 % of the values move by 1: both forms weigh the
      // same texels with the same exact weights, the sums alone round apart.
      EXPECT_LT(d.differing, d.values / 20) << fixture << " at " << time << " s, " << band.name << " rows";
    }
  }
};
GLuint TwoPassBlur::reference;

// Spread 0.3 (cameras 3, 7, 8) and 0.5 (camera 4); the two cut-out windows
// around 20 s and 160 s, full and easing in.
const float times[] = {10, 14.3f, 20, 50, 150.5f, 160};

TEST_F(TwoPassBlur, MatchesTheOneBoxOnRandomTexels) {
  fill(random_frame());
  for (float time : times) expect_same_picture(time, "random texels");
}

TEST_F(TwoPassBlur, MatchesTheOneBoxOnTheShowsScenes) {
  for (float time : times) {
    frame_draw(time, pass_scene);
    fill(read().rgba);
    expect_same_picture(time, "the scene");
  }
}

}  // namespace
