// The picture with every multiply-add fused and with none fused
// (fuse_rewrite.h makes both programs from the show's).
//
//   fusing_test
//       the rewritings' arithmetic drawn on this machine's OpenGL: the fused
//       program gives a*b + c rounded once (C's fmaf) at every pixel of a
//       frame of chosen and random operands, the unfused one a*b rounded and
//       then the sum, bit for bit; and the rewritings as text
//       (fuse_rewrite_test.cpp)
//   fusing_test --golden PROGRAM
//       the golden frames drawn with PROGRAM (build/linux/intro.fused.frag or
//       intro.unfused.frag) at the fifteen golden times, each judged by
//       golden_test --compare within its tolerance, the exact crops included
//   fusing_test --figures [FUSED UNFUSED] [--show PROGRAM] [--diff DIR] [--times T,...]
//       per golden time (or per time given), the pixels where the fused and
//       unfused frames differ and the largest difference, for the scene pass
//       and the final picture; the same for each against the show's own
//       program (intro.frag, as llvmpipe compiles it); and each variant's
//       largest differences from the golden summaries. Without programs
//       given, the build's variants and the show's program; with programs
//       given, any two (and a third with --show). With --diff, the frames
//       and a difference image per time and pass (fused against unfused) go
//       to DIR (fused/, unfused/, show/, diff-*.png). Exit status 0 when the
//       two agree at every pixel and both are within the golden tolerance, 1
//       when not, 2 when they cannot be drawn.
//   fusing_test --same A B [--times T,...]
//       whether two programs draw the same scene pass and final picture at
//       every golden time (or every time given), pixel for pixel: exit
//       status 0 when they do, 1 with the times and counts where not
//   fusing_test --probe
//       how this driver computes a*b + c as written, fma() and fma() into a
//       precise variable: fused or not
//   fusing_test --draw PROGRAM DIR [--times T,...]
//       (for --figures) the scene pass and picture at every golden time as
//       DIR/scene-TTT.T.png and DIR/picture-TTT.T.png
//
// Each variant runs in a process of its own: the frame code draws the noise
// texture once per context, with the program of the time.
#include <gtest/gtest.h>
#include "frame_png.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame.h"
#include "fuse_rewrite.h"
#include "gl.h"
#include "headless.h"
#include "platform.h"
#include "text.h"

namespace {

const float goldenTimes[] = {2, 10, 20, 25, 35, 50, 66, 73, 100, 140.3f, 145, 150, 152, 160, 163};
// The times --figures and --draw draw: the golden times, or those of --times.
std::vector<float> times(std::begin(goldenTimes), std::end(goldenTimes));

using Frame = std::vector<uint8_t>;  // 800x600 RGBA, bottom row first

Frame read_frame() {
  Frame rgba(static_cast<size_t>(frameWidth) * frameHeight * 4);
  headless_read(rgba.data());
  return rgba;
}


bool read_text(const std::string &path, std::string &text) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return !text.empty();
}

// `text` as one word of the shell.
std::string shell_word(const std::string &text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// A command's output and whether it exited with 0.
bool run(const std::string &command, std::string &output) {
  int status = -1;
  if (FILE *pipe = popen((command + " 2>&1").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    status = pclose(pipe);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string time_name(float time) {
  char name[16];
  std::snprintf(name, sizeof name, "%05.1f", time);
  return name;
}

std::string time_text(float time) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", time);
  return text;
}

// The context, the glyphs and the program: what every drawing mode needs.
bool set_up(const std::string &program, std::string &why) {
  static std::string source;
  if (!headless_init()) {
    why = headless_error();
    return false;
  }
  text_init(nullptr);
  if (!intro_init()) {
    why = "the OpenGL entry points are missing";
    return false;
  }
  if (!read_text(program, source)) {
    why = "cannot read " + program;
    return false;
  }
  if (!program_init(source.c_str())) {
    why = program + " does not link";
    return false;
  }
  return true;
}

// The scene pass and the final picture at `time`, as golden_test draws them.
void draw(float time, Frame &scene, Frame &picture) {
  frame_draw(time, pass_scene);
  scene = read_frame();
  frame_pass(time, pass_post);
  picture = read_frame();
}

// golden_test's judgement of two frames at `time`: its report, and whether
// every part is within the tolerance.
bool judge(float time, const std::string &scenePath, const std::string &picturePath, std::string &report) {
  return run(shell_word(GOLDEN_TEST) + " --compare " + time_text(time) + " " + shell_word(scenePath) + " " +
                 shell_word(picturePath),
             report);
}

// --- fusing_test --golden PROGRAM

std::string goldenProgram, goldenProblem;

class GoldenFrame : public ::testing::Test {
 public:
  explicit GoldenFrame(float time) : time(time) {}
  void TestBody() override {
    ASSERT_TRUE(goldenProblem.empty()) << goldenProblem;
    Frame scene, picture;
    draw(time, scene, picture);
    char dir[] = "/tmp/fusing_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string scenePath = std::string(dir) + "/scene.png", picturePath = std::string(dir) + "/picture.png";
    std::string report;
    const bool written = frame_png_write(scenePath, scene) && frame_png_write(picturePath, picture);
    const bool within = written && judge(time, scenePath, picturePath, report);
    std::remove(scenePath.c_str());
    std::remove(picturePath.c_str());
    rmdir(dir);
    ASSERT_TRUE(written) << "cannot write the frames to " << dir;
    std::printf("%g s:\n%s", time, report.c_str());
    EXPECT_TRUE(within) << report;
  }

 private:
  float time;
};

int golden(int argc, char **argv) {
  goldenProgram = argv[2];
  for (int i = 2; i + 1 < argc; i++) argv[i] = argv[i + 1];
  argc--;
  // The golden frames alone, in the context set up for them.
  const std::string filter = ::testing::GTEST_FLAG(filter);
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(filter) == filter) ::testing::GTEST_FLAG(filter) = "Golden.*";
  if (!set_up(goldenProgram, goldenProblem)) goldenProblem = "no frames with " + goldenProgram + ": " + goldenProblem;
  else std::printf("renderer: %s\nprogram: %s\n", headless_renderer(), goldenProgram.c_str());
  for (float time : goldenTimes)
    ::testing::RegisterTest("Golden", ("t" + std::to_string(static_cast<int>(time * 10))).c_str(), nullptr, nullptr,
                            __FILE__, __LINE__, [time]() -> ::testing::Test * { return new GoldenFrame(time); });
  return RUN_ALL_TESTS();
}

// --- fusing_test --draw PROGRAM DIR

int draw_all(const std::string &program, const std::string &dir) {
  std::string why;
  if (!set_up(program, why)) {
    std::fprintf(stderr, "fusing_test: %s\n", why.c_str());
    return 2;
  }
  for (float time : times) {
    Frame scene, picture;
    draw(time, scene, picture);
    if (!frame_png_write(dir + "/scene-" + time_name(time) + ".png", scene) ||
        !frame_png_write(dir + "/picture-" + time_name(time) + ".png", picture)) {
      std::fprintf(stderr, "fusing_test: cannot write into %s\n", dir.c_str());
      return 2;
    }
  }
  headless_end();
  return 0;
}

// --- fusing_test --figures

struct Difference {
  long pixels = 0;  // pixels with any channel different
  int largest = 0;  // the largest channel difference
};

Difference compare(const Frame &a, const Frame &b) {
  Difference d;
  for (size_t i = 0; i < a.size(); i += 4) {
    int pixel = 0;
    for (int c = 0; c < 4; c++) pixel = std::max(pixel, std::abs(a[i + c] - b[i + c]));
    d.pixels += pixel > 0;
    d.largest = std::max(d.largest, pixel);
  }
  return d;
}

// Where a and b differ: the difference times 8, at least 64, in each channel
// (alpha as white in all three); elsewhere the picture at a quarter of its
// brightness, grey.
Frame difference_image(const Frame &a, const Frame &b) {
  Frame out(a.size());
  for (size_t i = 0; i < a.size(); i += 4) {
    int alpha = std::abs(a[i + 3] - b[i + 3]), any = alpha;
    for (int c = 0; c < 3; c++) any = std::max(any, std::abs(a[i + c] - b[i + c]));
    for (int c = 0; c < 3; c++) {
      const int d = std::max(std::abs(a[i + c] - b[i + c]), alpha);
      out[i + c] = static_cast<uint8_t>(any ? (d ? std::min(255, 64 + 8 * d) : 0)
                                            : (a[i] + a[i + 1] + a[i + 2]) / 12);
    }
    out[i + 3] = 255;
  }
  return out;
}

// "scene pass, block means: 0 beyond 2 levels, largest difference 1" and
// the like, as "1" per part in golden_test's order, "*" after a part beyond
// the tolerance.
std::string golden_figures(const std::string &report) {
  std::string figures[4];
  const char *parts[4] = {"scene pass, block means:", "final picture, block means:", "scene pass, crops:",
                          "final picture, crops:"};
  for (int p = 0; p < 4; p++) {
    const size_t at = report.find(parts[p]);
    if (at == std::string::npos) return "(" + report.substr(0, report.find('\n')) + ")";
    const size_t largest = report.find("largest difference ", at);
    const int beyond = std::atoi(report.c_str() + at + std::strlen(parts[p]));
    figures[p] = std::to_string(std::atoi(report.c_str() + largest + 19)) + (beyond ? "*" : "");
  }
  return figures[0] + "/" + figures[1] + " " + figures[2] + "/" + figures[3];
}

// "7788 px, 8 / 7863 px, 9": pixels that differ and the largest difference,
// scene pass / final picture.
std::string pair_text(const Frame (&a)[2], const Frame (&b)[2], bool &differ) {
  const Difference scene = compare(a[0], b[0]), picture = compare(a[1], b[1]);
  differ = scene.pixels || picture.pixels;
  char text[64];
  std::snprintf(text, sizeof text, "%ld px, %d / %ld px, %d", scene.pixels, scene.largest, picture.pixels,
                picture.largest);
  return text;
}

// The programs' frames drawn, each by a process of its own, into dir/NAME.
bool draw_programs(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &programs) {
  char exe[4096] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return false;
  std::string list;
  for (float time : times) list += (list.empty() ? "" : ",") + time_text(time);
  for (const auto &[name, program] : programs) {
    const std::string out = dir + "/" + name;
    std::string output;
    if (!run("mkdir -p " + shell_word(out) + " && " + shell_word(exe) + " --draw " + shell_word(program) + " " +
                 shell_word(out) + " --times " + list,
             output)) {
      std::fprintf(stderr, "fusing_test: the %s frames: %s", name.c_str(), output.c_str());
      return false;
    }
  }
  return true;
}

int figures(const std::string &fusedProgram, const std::string &unfusedProgram, const std::string &showProgram,
            const std::string &diffDir) {
  std::string dir = diffDir;
  char temporary[] = "/tmp/fusing_figures.XXXXXX";
  if (dir.empty()) {
    if (!mkdtemp(temporary)) return 2;
    dir = temporary;
  }
  std::vector<std::pair<std::string, std::string>> programs = {{"fused", fusedProgram}, {"unfused", unfusedProgram}};
  if (!showProgram.empty()) programs.emplace_back("show", showProgram);
  if (!draw_programs(dir, programs)) return 2;
  std::printf(
      "Pixels that differ and the largest difference (levels of 255), scene pass / final picture; against the\n"
      "golden summaries, the largest difference of the block means and of the exact crops, each scene/picture,\n"
      "* where a part is beyond golden_test's tolerance.\n\n");
  std::printf("%7s  %-32s", "time", "fused vs unfused");
  if (!showProgram.empty()) std::printf("  %-32s  %-32s", "fused vs the show", "unfused vs the show");
  std::printf("  %-16s  %-16s\n", "golden: fused", "golden: unfused");
  int status = 0;
  for (float time : times) {
    Frame frames[3][2];  // [program][scene, picture]
    std::string judged[2];
    for (size_t v = 0; v < programs.size(); v++) {
      const std::string base = dir + "/" + programs[v].first + "/";
      const std::string scenePath = base + "scene-" + time_name(time) + ".png",
                        picturePath = base + "picture-" + time_name(time) + ".png";
      if (!frame_png_read(scenePath, frames[v][0]) || !frame_png_read(picturePath, frames[v][1])) {
        std::fprintf(stderr, "fusing_test: cannot read the %s frames at %g s\n", programs[v].first.c_str(), time);
        return 2;
      }
      if (v < 2) {
        std::string report;
        status |= judge(time, scenePath, picturePath, report) ? 0 : 1;
        judged[v] = golden_figures(report);
      }
    }
    bool differ = false, ignored = false;
    std::printf("%5g s  %-32s", time, pair_text(frames[0], frames[1], differ).c_str());
    if (differ) status |= 1;
    if (!showProgram.empty())
      std::printf("  %-32s  %-32s", pair_text(frames[0], frames[2], ignored).c_str(),
                  pair_text(frames[1], frames[2], ignored).c_str());
    std::printf("  %-16s  %-16s\n", judged[0].c_str(), judged[1].c_str());
    if (!diffDir.empty())
      for (int pass = 0; pass < 2; pass++)
        if (!frame_png_write(dir + "/diff-" + (pass ? "picture-" : "scene-") + time_name(time) + ".png",
                       difference_image(frames[0][pass], frames[1][pass]))) {
          std::fprintf(stderr, "fusing_test: cannot write into %s\n", dir.c_str());
          return 2;
        }
  }
  if (!diffDir.empty()) {
    std::printf("\nframes in %s/{", dir.c_str());
    for (size_t v = 0; v < programs.size(); v++) std::printf("%s%s", v ? "," : "", programs[v].first.c_str());
    std::printf("}, fused against unfused in %s/diff-*.png\n", dir.c_str());
  } else {
    std::string ignoredOutput;
    run("rm -rf " + shell_word(dir), ignoredOutput);
  }
  return status;
}

// --- fusing_test --same A B

int same(const std::string &a, const std::string &b) {
  char temporary[] = "/tmp/fusing_same.XXXXXX";
  if (!mkdtemp(temporary)) return 2;
  const std::string dir = temporary;
  int status = draw_programs(dir, {{"a", a}, {"b", b}}) ? 0 : 2;
  for (float time : times) {
    if (status == 2) break;
    Frame frames[2][2];
    for (int v = 0; v < 2; v++)
      for (int pass = 0; pass < 2; pass++)
        if (!frame_png_read(dir + "/" + "ab"[v] + "/" + (pass ? "picture-" : "scene-") + time_name(time) + ".png",
                      frames[v][pass]))
          status = 2;
    if (status == 2) break;
    bool differ = false;
    const std::string text = pair_text(frames[0], frames[1], differ);
    std::printf("%5g s: %s\n", time, text.c_str());
    if (differ) status = 1;
  }
  std::string ignored;
  run("rm -rf " + shell_word(dir), ignored);
  if (status == 2) std::fprintf(stderr, "fusing_test: cannot draw or read the frames of %s and %s\n", a.c_str(), b.c_str());
  return status;
}

// --- arithmetic: the rewritings' multiply-adds on this driver, bit for bit

using Mad = float (*)(float, float, float);
float fused_mad(float a, float b, float c) { return std::fma(a, b, c); }
float unfused_mad(float a, float b, float c) {
  volatile float p = a * b;
  return p + c;
}
float product(float a, float b) {
  volatile float p = a * b;
  return p;
}

// Operands: a, b and c of every pixel, as an RGBA32F texture.
std::vector<float> operands() {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<uint32_t> bits;
  auto number = [&](int lowest, int highest) {
    const uint32_t r = bits(random);
    const int exponent = lowest + static_cast<int>(r % static_cast<uint32_t>(highest - lowest + 1));
    return std::ldexp(1.f + static_cast<float>(bits(random) & 0x7FFFFF) * 0x1p-23f, exponent) *
           (r & 0x80000000u ? -1.f : 1.f);
  };
  std::vector<float> v(static_cast<size_t>(frameWidth) * frameHeight * 4);
  for (size_t i = 0; i < v.size(); i += 4) {
    float a = number(-20, 20), b = number(-20, 20), c = number(-40, 40);
    switch ((i / 4) % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // c cancels the product to within a few units of its last place,
        // where fusing changes the result most.
        const float p = product(a, b);
        c = -p + static_cast<float>(static_cast<int>(bits(random) % 9) - 4) * std::ldexp(std::fabs(p), -23);
        break;
      }
      case 4:
        break;
      case 5:
        // Products exact in float: fused and unfused agree.
        a = std::round(a * 64) / 64;
        b = std::round(b * 64) / 64;
        break;
      default: {
        // The product halfway between two floats and c too small to move
        // a double: a*b + c rounded first to double and then to float
        // rounds the halfway value to even, which is the wrong way where c
        // points away from the even neighbour.
        uint32_t m, n;
        do {
          m = (bits(random) & 0x1FFFu) | 0x1001u;
          n = (bits(random) & 0x1FFFu) | 0x1001u;
        } while (static_cast<uint64_t>(m) * n >> 24 != 1);
        const int shift = static_cast<int>(bits(random) % 21) - 10;
        a = std::ldexp(static_cast<float>(m), shift - 13) * (bits(random) & 1 ? -1.f : 1.f);
        b = std::ldexp(static_cast<float>(n), -13);
        c = std::ldexp(1.f + static_cast<float>(bits(random) & 0xFF) * 0x1p-8f, shift - 60) *
            (bits(random) & 1 ? -1.f : 1.f);
      }
    }
    v[i] = a;
    v[i + 1] = b;
    v[i + 2] = c;
    // A music time for the warped time's sum.
    v[i + 3] = static_cast<float>(bits(random) % 170000u) * .001f + static_cast<float>(bits(random) & 0xFF) * 0x1p-20f;
  }
  // Infinities, NaN, signed zeros, and a product beyond float whose sum is
  // not (the largest float, fused; infinity, unfused).
  const float inf = INFINITY, specials[][3] = {{inf, 2, 1},     {inf, 0, 1},         {0, -0.f, 0},
                                               {0, -0.f, -0.f}, {-0.f, 5, 0},        {NAN, 1, 1},
                                               {1, 1, -inf},    {0x1p64f, 0x1p64f, -0x1p104f},
                                               {3, 0x1p126f, -0x1p127f}};
  for (size_t k = 0; k < std::size(specials); k++)
    for (int j = 0; j < 3; j++) v[k * 4 + j] = specials[k][j];
  return v;
}

// The show's bar steps (barStep in shader/camera.glsl) as llvmpipe computes
// them, and the warped time's sum of four of them (sceneTime in
// shader/scene.glsl), its multiply-adds computed by `mad`.
float bar_step(float u) {
  volatile float bars = u / 3.75f, edge = 1.f - .05f / 3.75f, width = 1.f - edge;
  const float whole = std::floor(bars);
  // fract(), kept below 1 where bars - whole rounds up to 1.
  volatile float part = std::min(bars - whole, 0x1.fffffep-1f), x = (part - edge) / width;
  const float t = std::min(std::max(static_cast<float>(x), 0.f), 1.f);
  // smoothstep's t t (3 - 2 t), multiplied as llvmpipe does: t (t (3 - 2 t)).
  volatile float twice = 2.f * t, rest = 3.f - twice, tRest = t * rest, ramp = t * tRest;
  return whole + ramp;
}
float warped_time(Mad mad, float time) {
  volatile float w = mad(.237f, bar_step(time), time);
  w = mad(.237f, bar_step(time - .1171875f), w);
  w = mad(.237f, bar_step(time + 1.640625f), w);
  return mad(.237f, bar_step(time + 2.109375f), w);
}

struct ArithmeticCase {
  const char *what, *body;
  // The value at a pixel of the operands o (a, b, c and a music time), with
  // every multiply-add computed by `mad`; i is the pixel's column modulo 3.
  float (*value)(Mad mad, const float *o, int i);
};

const ArithmeticCase arithmetic[] = {
    {"a*b + c", "r=a*b+c;", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(a, b, c); }},
    {"c + a*b", "r=c+a*b;", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(a, b, c); }},
    {"a*b - c", "r=a*b-c;", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(a, b, -c); }},
    {"c - a*b", "r=c-a*b;", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(-a, b, c); }},
    {"vectors, a scalar factor", "vec3 t=a*vec3(b,c,a)+vec3(c,a,b);r=t[i];",
     [](Mad mad, const float *o, int i) { const float a = o[0], b = o[1], c = o[2]; return i == 0 ? mad(a, b, c) : i == 1 ? mad(a, c, a) : mad(a, a, b); }},
    {"vectors, a scalar addend", "vec2 t=vec2(a,b)*vec2(b,a)-c;r=i==0?t.x:t.y;",
     [](Mad mad, const float *o, int i) { const float a = o[0], b = o[1], c = o[2]; return i == 0 ? mad(a, b, -c) : mad(b, a, -c); }},
    {"x += a*b", "r=c;r+=a*b;", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(a, b, c); }},
    {"x -= a*b", "r=c;r-=a*b;", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(-a, b, c); }},
    {"in a function", "r=f(a,b,c);", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(a, b, c); }},
    {"two products", "r=a*b+c*a;", [](Mad mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return mad(a, b, product(c, a)); }},
    {"the show's warped time, in written order", "r=warpedTime(o.w);",
     [](Mad mad, const float *o, int) { return warped_time(mad, o[3]); }},
    {"a sum as a factor, in written order", "r=(o.w+barStep(o.w)+barStep(o.w+1.)+barStep(o.w+2.))*b+c;",
     [](Mad mad, const float *o, int) {
       volatile float t1 = o[3] + 1.f, t2 = o[3] + 2.f, s = o[3] + bar_step(o[3]);
       s = s + bar_step(t1);
       s = s + bar_step(t2);
       return mad(s, o[1], o[2]);
     }},
    {"a precise variable, as written", "precise float p=a*b+c;r=p;",
     [](Mad, const float *o, int) { const float a = o[0], b = o[1], c = o[2]; return unfused_mad(a, b, c); }},
};

const char arithmeticPrefix[] =
    "#version 430\n"
    "layout(location=1)uniform vec2 uU;layout(binding=0)uniform sampler2D operands;"
    "layout(location=0)out vec4 fragColor;\n"
    "float f(float x,float y,float z){return x*y+z;}\n"
    "float barStep(float u){return floor(u/3.75)+smoothstep(0.,1.,(fract(u/3.75)-(1.-.05/3.75))/(1.-(1.-.05/3.75)));}\n"
    "float warpedTime(float t){return t+.237*barStep(t)+.237*barStep(t-4.*.029296875)+.237*barStep(t+56.*.029296875)+"
    ".237*barStep(t+72.*.029296875);}\n"
    "void main(){vec4 o=texelFetch(operands,ivec2(gl_FragCoord.xy),0);float a=o.x,b=o.y,c=o.z;"
    "int i=int(gl_FragCoord.x)%3;float r;\n";
const char arithmeticSuffix[] = "\nfragColor=unpackUnorm4x8(floatBitsToUint(r));}\n";

class FusingArithmetic : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (ready || !headless_init()) return;
    ready = true;
    std::printf("renderer: %s\n", headless_renderer());
    input = operands();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    reinterpret_cast<PFNGLACTIVETEXTUREPROC>(gl_proc("glActiveTexture"))(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, frameWidth, frameHeight, 0, GL_RGBA, GL_FLOAT, input.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  void SetUp() override { ASSERT_TRUE(ready) << "no windowless OpenGL context: " << headless_error(); }

  // r of every pixel, drawn by `program`; empty with the log where it does
  // not link.
  static std::vector<float> results(const std::string &program, std::string &log) {
    const char *text = program.c_str();
    GLuint p = reinterpret_cast<PFNGLCREATESHADERPROGRAMVPROC>(gl_proc("glCreateShaderProgramv"))(GL_FRAGMENT_SHADER,
                                                                                                   1, &text);
    GLint linked = 0;
    reinterpret_cast<PFNGLGETPROGRAMIVPROC>(gl_proc("glGetProgramiv"))(p, GL_LINK_STATUS, &linked);
    char buffer[4096] = "";
    reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(gl_proc("glGetProgramInfoLog"))(p, sizeof buffer, nullptr, buffer);
    log = buffer;
    if (!linked) return {};
    reinterpret_cast<PFNGLUSEPROGRAMPROC>(gl_proc("glUseProgram"))(p);
    reinterpret_cast<PFNGLUNIFORM2FPROC>(gl_proc("glUniform2f"))(1, 0, 0);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glLoadIdentity();
    glRects(-1, -1, 1, 1);
    const Frame frame = read_frame();
    reinterpret_cast<PFNGLUSEPROGRAMPROC>(gl_proc("glUseProgram"))(0);
    reinterpret_cast<PFNGLDELETEPROGRAMPROC>(gl_proc("glDeleteProgram"))(p);
    std::vector<float> r(frame.size() / 4);
    std::memcpy(r.data(), frame.data(), frame.size());
    return r;
  }

  // The pixels where `got` is not `value(mad, ...)` bit for bit (NaN for
  // NaN), the first of them described.
  static long mismatches(const std::vector<float> &got, const ArithmeticCase &k, Mad mad, std::string &first) {
    long count = 0;
    for (size_t p = 0; p < got.size(); p++) {
      const float *o = &input[p * 4], a = o[0], b = o[1], c = o[2];
      const float want = k.value(mad, o, static_cast<int>(p % frameWidth) % 3);
      uint32_t wantBits, gotBits;
      std::memcpy(&wantBits, &want, 4);
      std::memcpy(&gotBits, &got[p], 4);
      if (wantBits == gotBits || (std::isnan(want) && std::isnan(got[p]))) continue;
      if (count++ == 0) {
        char text[200];
        std::snprintf(text, sizeof text, "a %a, b %a, c %a, time %a: %a where %a is wanted", a, b, c, o[3], got[p],
                      want);
        first = text;
      }
    }
    return count;
  }

  // Each case, rewritten as `variant`, drawn and checked against `mad`.
  static void check(fuse::Variant variant, fuse::FmaCore core, Mad mad) {
    for (const ArithmeticCase &k : arithmetic) {
      fuse::Options options;
      options.variant = variant;
      options.core = core;
      fuse::Report report;
      const std::string program =
          fuse::rewrite(std::string(arithmeticPrefix) + k.body + arithmeticSuffix, options, report);
      std::string log, first;
      const std::vector<float> got = results(program, log);
      if (got.empty()) {
        ADD_FAILURE() << k.what << ": does not link: " << log << "\n" << program;
        continue;
      }
      EXPECT_EQ(mismatches(got, k, mad, first), 0) << k.what << ": first at " << first;
    }
  }

  static bool ready;
  static std::vector<float> input;
};
bool FusingArithmetic::ready;
std::vector<float> FusingArithmetic::input;

// The operands make fusing matter: at about half the pixels a*b + c rounded
// once is not a*b rounded and then added.
TEST_F(FusingArithmetic, OperandsTellFusedFromUnfused) {
  long differ = 0;
  for (size_t i = 0; i < input.size(); i += 4)
    differ += fused_mad(input[i], input[i + 1], input[i + 2]) != unfused_mad(input[i], input[i + 1], input[i + 2]);
  EXPECT_GT(differ, static_cast<long>(input.size() / 4 / 3));
}

TEST_F(FusingArithmetic, FusedRewritingRoundsEachMultiplyAddOnce) { check(fuse::Variant::fused, fuse::FmaCore::exact, fused_mad); }

TEST_F(FusingArithmetic, UnfusedRewritingRoundsProductAndSumEach) {
  check(fuse::Variant::unfused, fuse::FmaCore::exact, unfused_mad);
}

// --- fusing_test --probe

int probe() {
  FusingArithmetic::SetUpTestSuite();
  if (!FusingArithmetic::ready) {
    std::fprintf(stderr, "fusing_test: %s\n", headless_error());
    return 2;
  }
  struct Form {
    const char *what, *body;
    bool rewrite;
    fuse::FmaCore core;
  } forms[] = {{"a*b + c as written", "r=a*b+c;", false, fuse::FmaCore::exact},
               {"fma(a, b, c)", "r=fma(a,b,c);", false, fuse::FmaCore::exact},
               {"fma(a, b, c) into a precise variable", "precise float p=fma(a,b,c);r=p;", false, fuse::FmaCore::exact},
               {"the fused rewriting, the driver's fma()", "r=a*b+c;", true, fuse::FmaCore::builtin},
               {"the fused rewriting, exact", "r=a*b+c;", true, fuse::FmaCore::exact}};
  const std::vector<float> &input = FusingArithmetic::input;
  long matter = 0;
  for (size_t p = 0; p < input.size(); p += 4) {
    const float fused = fused_mad(input[p], input[p + 1], input[p + 2]);
    matter += !std::isnan(fused) && fused != unfused_mad(input[p], input[p + 1], input[p + 2]);
  }
  std::printf("pixels where fusing a*b + c changes the result: %ld of %zu\n", matter, input.size() / 4);
  for (const Form &f : forms) {
    std::string program = std::string(arithmeticPrefix) + f.body + arithmeticSuffix, log;
    if (f.rewrite) {
      fuse::Options options;
      options.core = f.core;
      fuse::Report report;
      program = fuse::rewrite(program, options, report);
    }
    const std::vector<float> got = FusingArithmetic::results(program, log);
    if (got.empty()) {
      std::printf("%-42s does not link: %s\n", f.what, log.c_str());
      continue;
    }
    // Of the pixels where it matters: rounded once, twice, or neither.
    long once = 0, twice = 0, neither = 0;
    for (size_t p = 0; p < got.size(); p++) {
      const float a = input[p * 4], b = input[p * 4 + 1], c = input[p * 4 + 2];
      const float fused = fused_mad(a, b, c), unfused = unfused_mad(a, b, c);
      if (fused == unfused || std::isnan(fused)) continue;
      once += got[p] == fused;
      twice += got[p] == unfused;
      neither += got[p] != fused && got[p] != unfused;
    }
    std::printf("%-42s %-7s (rounded once at %ld pixels, twice at %ld, neither at %ld)\n", f.what,
                twice == 0 && neither == 0 ? "fused" : once == 0 && neither == 0 ? "unfused" : "mixed", once, twice,
                neither);
  }
  headless_end();
  return 0;
}

}  // namespace

// "20,140.3" as music times.
bool parse_times(const std::string &list) {
  times.clear();
  for (size_t from = 0; from <= list.size();) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const std::string item = list.substr(from, comma - from);
    char *end = nullptr;
    const float time = std::strtof(item.c_str(), &end);
    if (item.empty() || *end) return false;
    times.push_back(time);
    from = comma + 1;
  }
  return true;
}

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const char usage[] =
      "usage: fusing_test [gtest options] | --golden PROGRAM [gtest options] | --figures [FUSED UNFUSED] "
      "[--show PROGRAM] [--diff DIR] [--times T,...] | --same A B [--times T,...] | --probe | --draw PROGRAM DIR [--times T,...]\n";
  if (mode == "--golden" && argc >= 3) return golden(argc, argv);
  if (mode == "--probe" && argc == 2) return probe();
  if (mode == "--same") {
    std::vector<std::string> programs;
    bool wrong = false;
    for (int i = 2; i < argc; i++) {
      const std::string a = argv[i];
      if (a == "--times" && i + 1 < argc) wrong = wrong || !parse_times(argv[++i]);
      else if (a.rfind("--", 0) != 0) programs.push_back(a);
      else wrong = true;
    }
    if (programs.size() == 2 && !wrong) return same(programs[0], programs[1]);
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  if (mode == "--draw" || mode == "--figures") {
    std::string programs[2] = {FUSED_PROGRAM, UNFUSED_PROGRAM}, diff, show;
    int given = 0;
    bool wrong = false;
    for (int i = 2; i < argc; i++) {
      const std::string a = argv[i];
      if (a == "--diff" && i + 1 < argc && mode == "--figures") diff = argv[++i];
      else if (a == "--show" && i + 1 < argc && mode == "--figures") show = argv[++i];
      else if (a == "--times" && i + 1 < argc) wrong = wrong || !parse_times(argv[++i]);
      else if (given < 2 && a.rfind("--", 0) != 0) programs[given++] = a;
      else wrong = true;
    }
    if (mode == "--draw" && given == 2 && !wrong) return draw_all(programs[0], programs[1]);
    // Without programs given, the build's two variants and the show's own.
    if (mode == "--figures" && given == 0 && show.empty()) show = SHOW_PROGRAM;
    if (mode == "--figures" && given != 1 && !wrong) return figures(programs[0], programs[1], show, diff);
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  if (mode.rfind("--", 0) == 0 && mode.rfind("--gtest", 0) != 0) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
