// The picture at other output sizes. The show's window of any size draws the
// frame at its own size (frame_draw_window); here a frame buffer of that size
// stands for the window. Scaled down to 800x450 by area averaging, its
// picture must match the picture rows (75-524) of the 800x600 window at the
// same music time: block means closely, single pixels on average, since a
// larger frame is the same picture with finer detail. Where the output's
// shape is not 16:9, the bars beside or above the picture must be black and
// the picture centred between them. At 1920x1080 the picture must also hold
// detail finer than an 800-pixel-wide frame can: drawn small and stretched,
// it would match the 800x600 window's picture as closely.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame.h"
#include "gl_harness.h"
#include "headless.h"

namespace {

// An RGB image, bottom row first.
struct Image {
  int width = 0, height = 0;
  std::vector<float> rgb;
  float &at(int x, int y, int c) { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
  float at(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

// The show's window of width x height at music time t, as RGBA8: the
// windowless frame at that size, as the platform leaves a resized window,
// holding grey before the frame; then 800x600 again, as the harness has it.
std::vector<uint8_t> window_frame(float t, int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  EXPECT_TRUE(headless_resize(width, height)) << headless_error();
  glClearColor(.5f, .5f, .5f, .5f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  frame_draw_window(t);
  headless_read(rgba.data());
  EXPECT_TRUE(headless_resize(800, 600)) << headless_error();
  return rgba;
}

// The rectangle (x, y, width, height) of an RGBA frame `stride` pixels wide.
Image crop(const std::vector<uint8_t> &rgba, int stride, int x, int y, int width, int height) {
  Image image{width, height, std::vector<float>(static_cast<size_t>(width) * height * 3)};
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++)
      for (int c = 0; c < 3; c++) image.at(i, j, c) = rgba[((static_cast<size_t>(y + j) * stride) + x + i) * 4 + c];
  return image;
}

// Area averaging along one axis: for each of `to` output cells, the weights
// of the `from` input cells it covers.
struct Weights {
  std::vector<int> first;
  std::vector<std::vector<float>> weight;
};

Weights area_weights(int from, int to) {
  Weights w;
  const double scale = static_cast<double>(from) / to;
  for (int o = 0; o < to; o++) {
    const double start = o * scale, end = (o + 1) * scale;
    const int first = static_cast<int>(start);
    std::vector<float> cells;
    for (int i = first; i < end && i < from; i++)
      cells.push_back(static_cast<float>((std::min<double>(end, i + 1) - std::max<double>(start, i)) / scale));
    w.first.push_back(first);
    w.weight.push_back(cells);
  }
  return w;
}

Image downscale(const Image &in, int width, int height) {
  const Weights wx = area_weights(in.width, width), wy = area_weights(in.height, height);
  Image across{width, in.height, std::vector<float>(static_cast<size_t>(width) * in.height * 3)};
  for (int y = 0; y < in.height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) {
        float sum = 0;
        for (size_t k = 0; k < wx.weight[x].size(); k++) sum += wx.weight[x][k] * in.at(wx.first[x] + k, y, c);
        across.at(x, y, c) = sum;
      }
  Image out{width, height, std::vector<float>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) {
        float sum = 0;
        for (size_t k = 0; k < wy.weight[y].size(); k++) sum += wy.weight[y][k] * across.at(x, wy.first[y] + k, c);
        out.at(x, y, c) = sum;
      }
  return out;
}

// How two 800x450 pictures differ: the largest difference of 25x25-block
// means, and the mean absolute difference of single values.
struct Difference {
  double block = 0, mean = 0;
};

Difference compare(const Image &a, const Image &b) {
  Difference d;
  constexpr int side = 25;
  double total = 0;
  for (int by = 0; by < a.height / side; by++)
    for (int bx = 0; bx < a.width / side; bx++)
      for (int c = 0; c < 3; c++) {
        double sa = 0, sb = 0;
        for (int y = by * side; y < (by + 1) * side; y++)
          for (int x = bx * side; x < (bx + 1) * side; x++) {
            sa += a.at(x, y, c);
            sb += b.at(x, y, c);
            total += std::abs(a.at(x, y, c) - b.at(x, y, c));
          }
        d.block = std::max(d.block, std::abs(sa - sb) / (side * side));
      }
  d.mean = total / (static_cast<double>(a.width) * a.height * 3);
  return d;
}

// How much a picture changes from one pixel to the next: the mean absolute
// difference between neighbours, across and upwards, over its rows
// [first, first + rows).
double variation(const Image &in, int first, int rows) {
  double total = 0;
  for (int y = first; y < first + rows; y++)
    for (int x = 0; x < in.width; x++)
      for (int c = 0; c < 3; c++) {
        if (x + 1 < in.width) total += std::abs(in.at(x + 1, y, c) - in.at(x, y, c));
        if (y + 1 < first + rows) total += std::abs(in.at(x, y + 1, c) - in.at(x, y, c));
      }
  return total / (static_cast<double>(in.width) * rows * 3);
}

// The band where the ground is in focus and its grain is finest: rows
// 360-479 of a 1080-row picture, bottom row first (the picture's lower
// middle, from 5/9 to 2/3 of its height down from the top); rows 150-199 of
// its 800x450 version.
constexpr int bandFirst = 360, bandRows = 120, bandFirst800 = 150, bandRows800 = 50;

// The detail a 1920x1080 picture holds beyond its own 800x450 version: the
// variation from pixel to pixel in the focused band, against the same in
// that version. Stretching an 800-wide picture cannot add ups and downs
// along a row or a column, whether it interpolates or repeats pixels: their
// sum stays the 800-wide picture's, spread over 2.4 times the pixels, so the
// ratio falls to about 0.55 (the area downscale smooths its version a
// little). A picture drawn at 1920 wide resolves the grain pixel by pixel,
// and its pixels vary about as much as the 800-wide version's.
double finer_detail(const Image &picture) {
  return variation(picture, bandFirst, bandRows) / variation(downscale(picture, 800, 450), bandFirst800, bandRows800);
}

// An 800x450 picture stretched to width x height as a blit would stretch it:
// bilinear between texel centres, edges clamped, or the nearest texel; in
// whole levels, as an 8-bit window holds it.
Image stretch(const Image &in, int width, int height, bool smooth) {
  Image out{width, height, std::vector<float>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      if (!smooth) {
        for (int c = 0; c < 3; c++) out.at(x, y, c) = in.at(x * in.width / width, y * in.height / height, c);
        continue;
      }
      const double u = std::clamp((x + .5) * in.width / width - .5, 0.0, in.width - 1.0);
      const double v = std::clamp((y + .5) * in.height / height - .5, 0.0, in.height - 1.0);
      const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
      const int x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
      const double fx = u - x0, fy = v - y0;
      for (int c = 0; c < 3; c++)
        out.at(x, y, c) = static_cast<float>(std::round(
            (1 - fy) * ((1 - fx) * in.at(x0, y0, c) + fx * in.at(x1, y0, c)) +
            fy * ((1 - fx) * in.at(x0, y1, c) + fx * in.at(x1, y1, c))));
    }
  return out;
}

// Largest value over a rectangle of an RGBA frame, alpha left out.
int largest(const std::vector<uint8_t> &rgba, int stride, int x, int y, int width, int height) {
  int best = 0;
  for (int j = y; j < y + height; j++)
    for (int i = x; i < x + width; i++)
      for (int c = 0; c < 3; c++) best = std::max<int>(best, rgba[(static_cast<size_t>(j) * stride + i) * 4 + c]);
  return best;
}

// An output size and where its picture lies in it; `finer` where its
// picture must hold detail finer than the 800x600 window's.
struct Output {
  int width, height;
  int x, y, pictureWidth, pictureHeight;
  bool finer = false;
};

class OtherSizes : public GlHarness {};

// Block means within 16 levels and single values within 6 levels on
// average: the larger frame resolves the ground's fine stripes and the
// glyph edges that the 800x600 frame samples once a pixel. Measured here:
// blocks up to 10.5 levels (the greetings' edges at 100 s), values 2.6 to
// 4.4 on average. An output that holds the 800x450 picture unscaled must
// give it exactly.
constexpr double blockTolerance = 16, meanTolerance = 6;

// The 1920x1080 picture's detail beyond its 800x450 version (finer_detail)
// at least 0.75. Measured at the six times: 0.94 to 1.40 drawn at that size
// (least at 20 s and 100 s); 0.55 to 0.60 for the 800x600 window's picture
// stretched to it bilinearly, 0.55 to 0.59 with its pixels repeated, which
// are checked here too and must fall short. A show that drew the 800x600
// frame and blitted its picture rows onto the window gave 0.55 to 0.60
// (linear filter) and 0.50 to 0.52 (nearest). Drawn at 1920x1080 at every
// 4 s of the show, the least was 0.84 (at 73 s). The 1280x720 picture,
// 1.6 times as wide, gave 1.16 to 1.54 drawn and 0.80 to 0.87 stretched in
// its own band: too close for a bound of its own, and a frame drawn small
// and stretched shows at 1920x1080 as well.
constexpr double finerDetail = 0.75;

TEST_F(OtherSizes, ThePictureIsTheSameAtEveryOutputSize) {
  // 16:9 outputs are filled edge to edge; a wider one has bars beside, a
  // narrower one above and below.
  const Output outputs[] = {
      {1920, 1080, 0, 0, 1920, 1080, true},
      {1280, 720, 0, 0, 1280, 720},
      {1000, 700, 0, 69, 1000, 562},
      {1400, 450, 300, 0, 800, 450},
  };
  // The titles' cut-out (20 s), the greetings' scene, the logo's cut-out
  // (160 s) and scenes of each camera between.
  const float times[] = {10, 20, 37.5f, 100, 150.5f, 160};
  for (float t : times) {
    const Image reference = crop(window_frame(t, 800, 600), 800, 0, 75, 800, 450);
    for (const Output &o : outputs) {
      const std::vector<uint8_t> frame = window_frame(t, o.width, o.height);
      SCOPED_TRACE(testing::Message() << o.width << "x" << o.height << " at " << t << " s");
      // The bars are black, though the window held grey before the frame.
      EXPECT_EQ(largest(frame, o.width, 0, 0, o.width, o.y), 0) << "lower bar";
      EXPECT_EQ(largest(frame, o.width, 0, o.y + o.pictureHeight, o.width, o.height - o.y - o.pictureHeight), 0)
          << "upper bar";
      EXPECT_EQ(largest(frame, o.width, 0, 0, o.x, o.height), 0) << "left bar";
      EXPECT_EQ(largest(frame, o.width, o.x + o.pictureWidth, 0, o.width - o.x - o.pictureWidth, o.height), 0)
          << "right bar";
      const Image full = crop(frame, o.width, o.x, o.y, o.pictureWidth, o.pictureHeight);
      const Image picture = downscale(full, 800, 450);
      const Difference d = compare(picture, reference);
      std::printf("%dx%d at %g s: blocks within %.2f, values %.2f on average\n", o.width, o.height,
                  static_cast<double>(t), d.block, d.mean);
      if (o.pictureWidth == 800) {
        EXPECT_EQ(d.block, 0);
        EXPECT_EQ(d.mean, 0);
      }
      EXPECT_LE(d.block, blockTolerance);
      EXPECT_LE(d.mean, meanTolerance);
      if (o.finer) {
        // Drawn at this size, finer than the 800x600 window's picture
        // stretched to it can be, whichever way it is stretched.
        const double drawn = finer_detail(full);
        const double smooth = finer_detail(stretch(reference, o.width, o.height, true));
        const double repeated = finer_detail(stretch(reference, o.width, o.height, false));
        std::printf("%dx%d at %g s: detail beyond the 800x450 version %.2f drawn, %.2f stretched, %.2f repeated\n",
                    o.width, o.height, static_cast<double>(t), drawn, smooth, repeated);
        EXPECT_GE(drawn, finerDetail) << "the picture holds no detail finer than the 800x600 window's";
        EXPECT_LT(smooth, finerDetail) << "the check passes the 800x600 window's picture stretched bilinearly";
        EXPECT_LT(repeated, finerDetail) << "the check passes the 800x600 window's picture with pixels repeated";
      }
    }
  }
}

}  // namespace
