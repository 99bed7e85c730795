// The show's frames on OpenGL ES (Mesa's, windowless): frame.cpp and
// text.cpp on the ES layer (gles.cpp) and the glyph table's lists, as the
// browser edition draws them, with the program translated by translate.sh.
//   - At the golden frames' music times, the scene pass and the final picture
//     are summarised and judged against tests/host/golden by golden_test
//     itself (golden_test --compare), within its tolerance; its figures (the
//     largest difference per part) are printed. The program is translated
//     with --precise (GLSL ES 3.20, which Mesa's ES context compiles);
//     `gles_test --figures` draws the WebGL2 translation itself (GLSL ES
//     3.00, the library shader_es) at the same times and exits 1 when one
//     is beyond the tolerance (ctest gles_golden_es300).
//   - A window that is not 4:3 (1400x450) through frame_draw_window: its
//     picture, centred between black bars, is the 800x600 frame's picture
//     rows exactly, as on the desktop.
#include <gtest/gtest.h>
#include "frame_png.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame.h"
#include "headless.h"
#include "text.h"

namespace {

using Frame = std::vector<uint8_t>;

Frame read_frame(int width, int height) {
  Frame rgba(static_cast<size_t>(width) * height * 4);
  headless_read(rgba.data());
  return rgba;
}


bool read_text(const char *path, std::string &text) {
  FILE *file = std::fopen(path, "rb");
  if (!file) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return !text.empty();
}

// `text` as one word of the shell, whatever it holds (the build folder may
// have spaces in its path).
std::string quoted(const std::string &text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// golden_test's judgement of the frame at `time` as drawn now: its report,
// and whether every part is within the tolerance.
bool judge(float time, std::string &report) {
  frame_draw(time, pass_scene);
  const Frame scene = read_frame(frameWidth, frameHeight);
  frame_pass(time, pass_post);
  const Frame picture = read_frame(frameWidth, frameHeight);
  char dir[] = "/tmp/gles_test.XXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string scenePath = std::string(dir) + "/scene.png", picturePath = std::string(dir) + "/picture.png";
  char timeText[16];
  std::snprintf(timeText, sizeof timeText, "%g", time);
  int status = -1;
  if (frame_png_write(scenePath, scene) && frame_png_write(picturePath, picture)) {
    const std::string command =
        quoted(GOLDEN_TEST) + " --compare " + timeText + " " + quoted(scenePath) + " " + quoted(picturePath) + " 2>&1";
    if (FILE *pipe = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, pipe)) report += line;
      status = pclose(pipe);
    }
  }
  std::remove(scenePath.c_str());
  std::remove(picturePath.c_str());
  rmdir(dir);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const float goldenTimes[] = {2, 10, 20, 25, 35, 50, 66, 73, 100, 140.3f, 145, 150, 152, 160, 163};

class Gles : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (ready) return;
    ASSERT_TRUE(headless_init()) << headless_error();
    std::printf("renderer: %s\n", headless_renderer());
    text_init(nullptr);
    ASSERT_TRUE(intro_init());
    static std::string source;
    ASSERT_TRUE(read_text(PRECISE_PROGRAM, source)) << "cannot read " << PRECISE_PROGRAM;
    ASSERT_TRUE(program_init(source.c_str()));
    ready = true;
  }
  void SetUp() override { ASSERT_TRUE(ready) << "no OpenGL ES 3.0 context"; }
  static bool ready;
};
bool Gles::ready;

class GlesGolden : public Gles, public ::testing::WithParamInterface<float> {};

TEST_P(GlesGolden, FramesMatchTheGoldenSummaries) {
  std::string report;
  const bool within = judge(GetParam(), report);
  std::printf("%g s:\n%s", GetParam(), report.c_str());
  EXPECT_TRUE(within) << report;
}

INSTANTIATE_TEST_SUITE_P(MusicTimes, GlesGolden,
                         ::testing::ValuesIn(goldenTimes),
                         [](const ::testing::TestParamInfo<float> &info) {
                           return "t" + std::to_string(static_cast<int>(info.param * 10));
                         });

TEST_F(Gles, WideWindowShowsThePictureRowsBetweenBlackBars) {
  // 73 s: camera 6 with a greeting band.
  const float time = 73;
  frame_draw(time);
  const Frame frame = read_frame(frameWidth, frameHeight);
  const int width = 1400, height = 450, left = (width - frameWidth) / 2;
  ASSERT_TRUE(headless_resize(width, height)) << headless_error();
  frame_draw_window(time);
  const Frame window = read_frame(width, height);
  ASSERT_TRUE(headless_resize(frameWidth, frameHeight)) << headless_error();

  int barPixels = 0, picturePixels = 0;
  std::string first;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) {
        const int got = window[(static_cast<size_t>(y) * width + x) * 4 + c];
        const bool bar = x < left || x >= left + frameWidth;
        // The picture rows of the 4:3 frame start an eighth of it up.
        const int want = bar ? 0 : frame[(static_cast<size_t>(y + 75) * frameWidth + x - left) * 4 + c];
        if (got == want) continue;
        (bar ? barPixels : picturePixels)++;
        if (first.empty())
          first = "x " + std::to_string(x) + ", y " + std::to_string(y) + ": " + std::to_string(got) +
                  " where the frame has " + std::to_string(want);
      }
  EXPECT_EQ(barPixels, 0) << "bars not black; first at " << first;
  EXPECT_EQ(picturePixels, 0) << "picture not the frame's rows; first at " << first;
  // The picture is not black itself.
  long sum = 0;
  for (size_t i = 0; i < frame.size(); i += 4) sum += frame[i] + frame[i + 1] + frame[i + 2];
  EXPECT_GT(sum / (frameWidth * 450), 30);
}

}  // namespace

// gles_test --figures: the WebGL2 translation (shader_es) at the golden
// times, golden_test's figures for each; exits 0 when all are within the
// tolerance.
int figures() {
  if (!headless_init()) {
    std::fprintf(stderr, "gles_test: %s\n", headless_error());
    return 2;
  }
  std::printf("renderer: %s\n", headless_renderer());
  text_init(nullptr);
  if (!intro_init() || !program_init()) return 2;
  int beyond = 0;
  for (float time : goldenTimes) {
    std::string report;
    beyond += !judge(time, report);
    std::printf("%g s:\n%s", time, report.c_str());
  }
  headless_end();
  return beyond ? 1 : 0;
}

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == "--figures") return figures();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
