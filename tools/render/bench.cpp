// intro-render bench [--time SECONDS] [--runs N] [--size WxH]: what each pass
// of one frame (800x600, or of the size given) costs on this machine's OpenGL. The driver finishes all work before each
// pass and after it, so each figure is the time of that pass alone: what it
// costs to submit and to draw.
#include <chrono>
#include <cstdio>
#include <memory>

#include "args.h"
#include "commands.h"
#include "frame.h"
#include "gl.h"
#include "headless.h"
#include "prepare.h"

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
  OutputSize size;
};

int bench(double time, double runs, OutputSize size) {
  if (runs < 1 || runs > 1000 || runs != static_cast<int>(runs)) return usage_error("--runs is a whole number from 1 to 1000");
  if (!render_init(size.width, size.height)) return 1;

  const float t = static_cast<float>(time);
  static const char *const names[] = {"clear", "noise", "titles", "greetings", "set-up", "scene", "post"};
  double seconds[pass_post + 1] = {};
  // One frame first, so that no figure carries the driver's first-use work.
  frame_draw(t);
  for (int run = 0; run < runs; run++) {
    seconds[0] += finished_seconds([] { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); });
    for (int pass = pass_noise; pass <= pass_post; pass++)
      seconds[pass] += finished_seconds([&] { frame_pass(t, pass); });
  }
  std::printf("renderer: %s\n%dx%d frame at %.3f s of music, %d runs each\n\n", headless_renderer(), size.width,
              size.height, time, static_cast<int>(runs));
  std::printf("pass        ms/frame\n");
  double total = 0;
  for (int pass = 0; pass <= pass_post; pass++) {
    std::printf("%-10s %9.2f\n", names[pass], 1000 * seconds[pass] / runs);
    total += seconds[pass] / runs;
  }
  std::printf("%-10s %9.2f  (%.1f frames/s)\n", "frame", 1000 * total, 1 / total);
  headless_end();
  return 0;
}

}  // namespace

CommandRun define_bench(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  add_decimal(cmd, "--time", &o->time, "SECONDS", "music time of the frame measured")->default_str("60");
  add_decimal(cmd, "--runs", &o->runs, "N", "draws of each pass averaged, 1 to 1000")->default_str("3");
  add_size(cmd, "--size", &o->size,
           "the frame's size (default 800x600); a window of 1920x1080 draws a frame of 1920x1440");
  return [o] { return bench(o->time, o->runs, o->size); };
}
