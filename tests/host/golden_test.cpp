// Golden frames: the scene pass (colour and alpha) and the final picture at
// music times that cover every scene row and camera, against summaries kept
// in tests/host/golden/. A summary is one small PNG per time, 40 columns wide
// and from the top down:
//   rows   0- 29  scene pass, means of 20x20-pixel blocks (RGBA)
//   rows  30- 59  final picture, the same (alpha 255)
//   rows  60-107  scene pass, three exact 40x16 crops (RGBA)
//   rows 108-155  final picture, the same crops
// Block means catch changes of colour, light and placement anywhere in the
// frame; the crops catch what keeps the means, such as the blur radius or
// the fine pattern of the ground. Both allow two levels for the renderer's
// rounding.
//
// With INTRO_GOLDEN_REFRESH=1 in the environment the tests write the
// summaries of today's picture instead (tools/refresh-goldens).
//
// golden_test --compare TIME SCENE.png PICTURE.png compares frames drawn
// elsewhere (another renderer, a browser) with the summary of TIME instead:
// it prints, per part, the differences beyond the tolerance and the largest
// difference, and exits 0 when all are within it, 1 when not, 2 when a file
// cannot be read.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame.h"
#include "frame_png.h"
#include "gl_harness.h"
#include "shader.h"

namespace {

constexpr int block = 20, columns = 800 / block, blockRows = 600 / block;
constexpr int cropWidth = 40, cropHeight = 16;
// Lower-left corners of the crops in window pixels: the top of the picture
// below the sky, where the post pass blurs most; the lower ground; the row
// of the title windows beside the logo panel.
constexpr int crops[3][2] = {{380, 500}, {200, 90}, {300, 170}};
constexpr int summaryRows = 2 * blockRows + 6 * cropHeight;
constexpr int tolerance = 2;

// A summary, top row first, RGBA.
using Summary = std::vector<uint8_t>;

uint8_t &at(Summary &s, int x, int row, int c) { return s[(static_cast<size_t>(row) * columns + x) * 4 + c]; }

// Block means and crops of one 800x600 frame into the summary rows from
// `blocksRow` and `cropsRow`.
void summarise(const Pixels &frame, int channels, Summary &s, int blocksRow, int cropsRow) {
  for (int by = 0; by < blockRows; by++)
    for (int bx = 0; bx < columns; bx++)
      for (int c = 0; c < 4; c++) {
        int sum = 0;
        for (int y = 0; y < block; y++)
          for (int x = 0; x < block; x++) sum += frame.at(bx * block + x, by * block + y)[c];
        // Top row first: block row 0 of the window (bottom) goes last.
        at(s, bx, blocksRow + blockRows - 1 - by, c) =
            c < channels ? static_cast<uint8_t>((sum + block * block / 2) / (block * block)) : 255;
      }
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < cropHeight; y++)
      for (int x = 0; x < cropWidth; x++)
        for (int c = 0; c < 4; c++)
          at(s, x, cropsRow + k * cropHeight + cropHeight - 1 - y, c) =
              c < channels ? static_cast<uint8_t>(frame.at(crops[k][0] + x, crops[k][1] + y)[c]) : 255;
}

// The summaries' folder: tests/host/golden, or INTRO_GOLDEN_DIR from the
// environment (summaries of a picture other than the committed one).
std::string summary_path(float time) {
  char name[32];
  std::snprintf(name, sizeof name, "/t%05.1f.png", time);
  const char *dir = std::getenv("INTRO_GOLDEN_DIR");
  return std::string(dir && *dir ? dir : INTRO_GOLDEN_DIR) + name;
}

bool read_summary(const std::string &path, Summary &s) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  if (image.width != columns || image.height != summaryRows) {
    png_image_free(&image);
    return false;
  }
  s.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, s.data(), 0, nullptr) != 0;
}

bool write_summary(const std::string &path, const Summary &s) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = columns;
  image.height = summaryRows;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, s.data(), 0, nullptr) != 0;
}

// Differences beyond the tolerance in rows [first, last) of two summaries,
// with the first of them described.
int compare(const Summary &want, const Summary &got, int first, int last, std::string &where) {
  int count = 0;
  for (int row = first; row < last; row++)
    for (int x = 0; x < columns; x++)
      for (int c = 0; c < 4; c++) {
        int a = want[(static_cast<size_t>(row) * columns + x) * 4 + c];
        int b = got[(static_cast<size_t>(row) * columns + x) * 4 + c];
        if (std::abs(a - b) > tolerance && count++ == 0)
          where = "column " + std::to_string(x) + ", summary row " + std::to_string(row) + ", channel " +
                  "RGBA"[c] + ": " + std::to_string(a) + " became " + std::to_string(b);
      }
  return count;
}

// The largest difference between two summaries in rows [first, last).
int largest_difference(const Summary &want, const Summary &got, int first, int last) {
  int largest = 0;
  for (size_t i = static_cast<size_t>(first) * columns * 4; i < static_cast<size_t>(last) * columns * 4; i++)
    largest = std::max(largest, std::abs(want[i] - got[i]));
  return largest;
}

// The summary of a scene pass and a final picture.
Summary summarise_frame(const Pixels &scene, const Pixels &picture) {
  Summary got(static_cast<size_t>(columns) * summaryRows * 4);
  summarise(scene, 4, got, 0, 2 * blockRows);
  summarise(picture, 3, got, blockRows, 2 * blockRows + 3 * cropHeight);
  return got;
}

struct Part {
  const char *what;
  int first, last;
};
const Part parts[] = {{"scene pass, block means", 0, blockRows},
                      {"final picture, block means", blockRows, 2 * blockRows},
                      {"scene pass, crops", 2 * blockRows, 2 * blockRows + 3 * cropHeight},
                      {"final picture, crops", 2 * blockRows + 3 * cropHeight, summaryRows}};

class Golden : public GlHarness, public ::testing::WithParamInterface<float> {};

TEST_P(Golden, SceneAndPictureMatchTheirSummaries) {
  float time = GetParam();
  // The scene pass as the show draws it, then the show's post pass on that
  // scene.
  frame_draw(time, pass_scene);
  Pixels scene = read();
  frame_pass(time, pass_post);
  Pixels picture = read();

  Summary got = summarise_frame(scene, picture);

  std::string path = summary_path(time);
  const char *refresh = std::getenv("INTRO_GOLDEN_REFRESH");
  if (refresh && *refresh && *refresh != '0') {
    ASSERT_TRUE(write_summary(path, got)) << "cannot write " << path;
    return;
  }
  Summary want;
  ASSERT_TRUE(read_summary(path, want)) << "no summary of " << columns << "x" << summaryRows << " at " << path;
  for (const Part &part : parts) {
    std::string where;
    EXPECT_EQ(compare(want, got, part.first, part.last, where), 0) << part.what << ": first at " << where;
  }
}

// Rows 1 and 2 (cameras 3 and 7, the titles' cut-out at 20 and 25 s), row 3
// (the default orbit), row 4 (camera 4 at 50 and 100 s, camera 5 at 66 s,
// camera 6 at 73 s, greeting bands at 73 and 100 s), row 5 (camera 7 with
// flares, bands at 140.3 and 150 s, the cut-out again at 152 s) and row 6
// (the orbit, the last title, the fade-out).
INSTANTIATE_TEST_SUITE_P(MusicTimes, Golden,
                         ::testing::Values(2.f, 10.f, 20.f, 25.f, 35.f, 50.f, 66.f, 73.f, 100.f, 140.3f, 145.f,
                                           150.f, 152.f, 160.f, 163.f),
                         [](const ::testing::TestParamInfo<float> &info) {
                           std::string name = std::to_string(static_cast<int>(info.param * 10));
                           return "t" + name;
                         });

// The show's frames, drawn by the scene's own program from the frame's
// shared values and the hash table, only in the rows that are not left
// empty, against its straight form (STRAIGHT: one program for every pass,
// each pixel computing all of it itself, every row drawn): the same bytes,
// scene pass and picture, at every golden time.
using StraightForm = GlHarness;

TEST_F(StraightForm, DrawsTheShowsFramesByteForByte) {
  const float times[] = {2, 10, 20, 25, 35, 50, 66, 73, 100, 140.3f, 145, 150, 152, 160, 163};
  const char *rest = std::strchr(shaderSource, '\n') + 1;
  const std::string straight = std::string(shaderSource, rest) + "#define STRAIGHT\n" + rest;
  std::vector<Pixels> frames[2];
  for (int form = 0; form < 2; form++) {
    // Each form draws the noise and the table with its own program.
    frame_forget();
    ASSERT_TRUE(program_init(form == 0 ? nullptr : straight.c_str()));
    // A frame first: on zink the first frame drawn after the textures are
    // made anew at their old names (frame_forget) differs from the next
    // ones; a new context's first frame, as intro-render draws it, does not.
    frame_draw(times[0]);
    for (float time : times) {
      frame_draw(time, pass_scene);
      frames[form].push_back(read());
      frame_pass(time, pass_post);
      frames[form].push_back(read());
    }
  }
  frame_forget();
  ASSERT_TRUE(program_init());
  for (size_t i = 0; i < frames[0].size(); i++) {
    const std::vector<uint8_t> &show = frames[0][i].rgba, &before = frames[1][i].rgba;
    size_t differing = 0, first = 0;
    for (size_t b = 0; b < show.size(); b++)
      if (show[b] != before[b] && !differing++) first = b;
    EXPECT_EQ(differing, 0u) << times[i / 2] << " s, " << (i % 2 ? "picture" : "scene pass") << ": first at pixel ("
                             << first / 4 % 800 << ", " << first / 4 / 800 << ") channel " << first % 4;
  }
}

int compare_given(const char *timeText, const char *scenePath, const char *picturePath) {
  char *end = nullptr;
  float time = std::strtof(timeText, &end);
  Pixels scene, picture;
  Summary want;
  std::string path = summary_path(time);
  if (*end || end == timeText) {
    std::fprintf(stderr, "golden_test: %s is not a music time\n", timeText);
    return 2;
  }
  for (const char *frame : {scenePath, picturePath})
    if (!frame_png_read(frame, (frame == scenePath ? scene : picture).rgba)) {
      std::fprintf(stderr, "golden_test: %s is not an 800x600 PNG\n", frame);
      return 2;
    }
  if (!read_summary(path, want)) {
    std::fprintf(stderr, "golden_test: no summary of %dx%d at %s\n", columns, summaryRows, path.c_str());
    return 2;
  }
  Summary got = summarise_frame(scene, picture);
  int beyond = 0;
  for (const Part &part : parts) {
    std::string where;
    int count = compare(want, got, part.first, part.last, where);
    std::printf("%s: %d beyond %d levels, largest difference %d%s%s\n", part.what, count, tolerance,
                largest_difference(want, got, part.first, part.last), count ? "; first at " : "", where.c_str());
    beyond += count;
  }
  return beyond ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--compare") {
    if (argc != 5) {
      std::fprintf(stderr, "usage: golden_test --compare TIME SCENE.png PICTURE.png\n");
      return 2;
    }
    return compare_given(argv[2], argv[3], argv[4]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
