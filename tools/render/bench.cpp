// intro-render bench [--time SECONDS] [--runs N] [--size WxH]: what each pass
// of one frame costs on this machine's OpenGL, the frame a window of 800x600
// (or of the size given, as for `frame` and `video`) draws: a 4:3 window's
// own size, else the 4:3 frame as wide as the window's 16:9 picture
// (1920x1080 draws 1920x1440). The driver finishes all work before each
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

// The frame a window of `window` draws, as frame_draw_window sizes it: the
// window itself when it is 4:3 (or too small for a frame of its own), else
// a 4:3 frame as wide as the window's 16:9 picture.
OutputSize window_frame(OutputSize window) {
  const int width = window.width, height = window.height;
  const int pictureWidth = width * 9 > height * 16 ? (height * 16 + 4) / 9 : width;
  const int frameHeight = (pictureWidth * 3 + 2) / 4;
  if (width * 3 == height * 4 || frameHeight < 8) return window;
  return OutputSize{pictureWidth, frameHeight};
}

struct Options {
  double time = 60, runs = 3;
  OutputSize size;
};

int bench(double time, double runs, OutputSize window) {
  if (runs < 1 || runs > 1000 || runs != static_cast<int>(runs)) return usage_error("--runs is a whole number from 1 to 1000");
  const OutputSize size = window_frame(window);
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
  std::printf("renderer: %s\nwindow %dx%d, frame %dx%d, at %.3f s of music, %d runs each\n\n", headless_renderer(),
              window.width, window.height, size.width, size.height, time, static_cast<int>(runs));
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
           "the show's window's size, as for frame and video (default 800x600); the frame measured is the one "
           "that window draws, 1920x1440 for a window of 1920x1080");
  return [o] { return bench(o->time, o->runs, o->size); };
}
