// intro-render bench [--time SECONDS] [--runs N] [--size WxH]...: what each
// pass of one frame costs on this machine's OpenGL, for each window size
// given (800x600 and 1920x1080 by default; the frame is the 4:3 one the show
// draws for that window), with the show's program and with its straight
// form, as the show drew before: one program for every pass, every pixel
// computing the frame's shared values and its hashes itself, every row of
// the frame drawn. Both frames must be the same bytes: the command fails otherwise.
// The driver finishes all work before each pass and after it, so each figure
// is the time of that pass alone: what it costs to submit and to draw.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "frame.h"
#include "gl.h"
#include "headless.h"
#include "prepare.h"
#include "shader.h"

namespace {

// Seconds that `draw` takes until the driver has finished it.
template <class Draw>
double finished_seconds(Draw draw) {
  glFinish();
  auto start = std::chrono::steady_clock::now();
  draw();
  glFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Options {
  double time = 60, runs = 3;
  std::vector<std::string> sizeTexts;
};

const char *const passNames[] = {"clear", "noise", "titles", "greetings", "set-up", "scene", "post"};

// Milliseconds per pass (0 the clear) of `runs` frames at t with the program
// current, after one frame that carries the driver's first-use work; the
// frame's bytes in `pixels`.
void measure(float t, int runs, double ms[pass_post + 1], std::vector<uint8_t> *pixels) {
  frame_draw(t);
  for (int pass = 0; pass <= pass_post; pass++) ms[pass] = 0;
  for (int run = 0; run < runs; run++) {
    ms[0] += finished_seconds([] { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); });
    for (int pass = pass_noise; pass <= pass_post; pass++)
      ms[pass] += finished_seconds([&] { frame_pass(t, pass); });
  }
  for (int pass = 0; pass <= pass_post; pass++) ms[pass] *= 1000. / runs;
  headless_read(pixels->data());
}

int bench(double time, double runs, std::vector<OutputSize> sizes) {
  if (runs < 1 || runs > 1000 || runs != static_cast<int>(runs)) return usage_error("--runs is a whole number from 1 to 1000");
  if (sizes.empty()) sizes = {{800, 600}, {1920, 1080}};
  int width, height;
  frame_for_window(sizes[0].width, sizes[0].height, &width, &height);
  if (!render_init(width, height)) return 1;
  // The straight program: the show's with STRAIGHT defined after its
  // version line.
  const char *rest = std::strchr(shaderSource, '\n') + 1;
  const std::string straight = std::string(shaderSource, rest) + "#define STRAIGHT\n" + rest;

  const float t = static_cast<float>(time);
  std::printf("renderer: %s\nframe at %.3f s of music, %d runs of each pass; straight: one program for all passes, "
              "every pixel computing what the frame shares and its hashes, every row drawn\n",
              headless_renderer(), time, static_cast<int>(runs));
  int failed = 0;
  for (const OutputSize &size : sizes) {
    frame_for_window(size.width, size.height, &width, &height);
    if (!headless_resize(width, height)) {
      std::fprintf(stderr, "intro-render: %s\n", headless_error());
      return 1;
    }
    std::vector<uint8_t> before(static_cast<size_t>(width) * height * 4), after(before.size());
    double ms[2][pass_post + 1];
    // Each program draws the noise and the table itself.
    frame_forget();
    if (!program_init(straight.c_str())) return 1;
    measure(t, static_cast<int>(runs), ms[0], &before);
    frame_forget();
    if (!program_init()) return 1;
    measure(t, static_cast<int>(runs), ms[1], &after);
    const bool same = before == after;
    failed |= !same;

    std::printf("\nwindow %dx%d, frame %dx%d\npass        straight ms       ms   ratio\n", size.width, size.height,
                width, height);
    double total[2] = {};
    for (int pass = 0; pass <= pass_post; pass++) {
      std::printf("%-10s %12.2f %8.2f %7.2f\n", passNames[pass], ms[0][pass], ms[1][pass],
                  ms[0][pass] > 0 ? ms[1][pass] / ms[0][pass] : 0.);
      total[0] += ms[0][pass];
      total[1] += ms[1][pass];
    }
    std::printf("%-10s %12.2f %8.2f %7.2f  (%.2f frames/s, straight %.2f)\n", "frame", total[0], total[1],
                total[1] / total[0], 1000 / total[1], 1000 / total[0]);
    std::printf("the two frames: %s\n", same ? "the same bytes" : "DIFFERENT bytes");
  }
  headless_end();
  if (failed) std::fprintf(stderr, "intro-render: the show's program and its straight form drew different frames\n");
  return failed;
}

}  // namespace

CommandRun define_bench(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  add_decimal(cmd, "--time", &o->time, "SECONDS", "music time of the frame measured")->default_str("60");
  add_decimal(cmd, "--runs", &o->runs, "N", "draws of each pass averaged, 1 to 1000")->default_str("3");
  cmd->add_option("--size", o->sizeTexts,
                  "a window's size, as the show's (its frame is the 4:3 one the show draws for it); "
                  "repeatable; default 800x600 and 1920x1080")
      ->type_name("WIDTHxHEIGHT")
      ->allow_extra_args(false);
  return [o] {
    std::vector<OutputSize> sizes;
    for (const std::string &text : o->sizeTexts) {
      long width, height;
      if (!parse_pair(text.c_str(), 'x', 16, 8192, &width, &height))
        return usage_error("--size needs WIDTHxHEIGHT, each from 16 to 8192 pixels, not " + text);
      sizes.push_back({static_cast<int>(width), static_cast<int>(height)});
    }
    return bench(o->time, o->runs, sizes);
  };
}
