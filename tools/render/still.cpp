// intro-render frame --time T --out F.png [--pass noise|masks|scene|post]
//                    [--size WxH] [--renderer] [--force]
//
// Renders the frame at music time T seconds (one the show's clock gives)
// with the show's own frame code and writes the final picture (RGB) as the
// show's window shows it, at 800x600 or with --size at that size, or
// with --pass scene the scene pass's output with its alpha (RGBA), with
// --pass masks the frame after the glyph passes (RGBA: R noise, G title
// coverage, B greeting coverage), or with --pass noise the frame after the
// noise pass alone (RGBA: R and A the hash, G and B 0). --renderer prints
// the OpenGL renderer's name first, so that a caller that chose a driver
// through the environment sees which one drew the picture.
#include <cstdio>
#include <memory>
#include <vector>

#include "args.h"
#include "commands.h"
#include "frame.h"
#include "headless.h"
#include "output.h"
#include "png.h"
#include "prepare.h"
#include "synth.h"

namespace {

struct Options {
  double time = 0;
  std::string out;
  std::string pass = "post";
  bool force = false;
  bool renderer = false;
  OutputSize size;
};

// The music times the show's clock gives: from a played position of 0 bytes
// to the end of the song.
float clock_first() { return music_time(postoticks(0)); }
float clock_last() { return music_time(postoticks(musbytes)); }

int run(const Options &o) {
  // The frame is drawn at the float the clock would hold.
  const float t = static_cast<float>(o.time);
  if (!(t >= clock_first() && t <= clock_last())) {
    char range[200];
    std::snprintf(range, sizeof range, "--time is from %.7g to %.7g s of music, the times the show's clock gives, not %.10g",
                  static_cast<double>(clock_first()), static_cast<double>(clock_last()), o.time);
    return usage_error(range);
  }
  const int last = o.pass == "noise"   ? pass_noise
                   : o.pass == "masks" ? pass_greetings
                   : o.pass == "scene" ? pass_scene
                                       : pass_post;

  // The file is claimed before the render, so that a place that cannot be
  // written fails at once.
  const int width = o.size.width, height = o.size.height;
  if (last != pass_post && (width != 800 || height != 600))
    return usage_error("--size is for the final picture; --pass ", o.pass + " is drawn at 800x600");
  OutputFile file;
  if (!output_claim(&file, o.out.c_str(), o.force)) return 1;
  if (!render_init(width, height)) return 1;
  if (o.renderer) {
    std::printf("renderer: %s\n", headless_renderer());
    std::fflush(stdout);
  }
  if (last == pass_post)
    frame_draw_window(t);
  else
    frame_draw(t, last);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  headless_read(pixels.data());
  headless_end();
  return png_finish(&file, pixels.data(), width, height, last == pass_post ? 3 : 4) ? 0 : 1;
}

}  // namespace

CommandRun define_frame(CLI::App *cmd) {
  auto o = std::make_shared<Options>();
  add_decimal(cmd, "--time", &o->time, "SECONDS", "music time of the frame, one the show's clock gives")->required();
  add_path(cmd, "--out", &o->out, "FILE.png", "the picture to write")->required();
  cmd->add_option("--pass", o->pass,
                  "what to write: post the final picture (RGB), scene the scene pass with its alpha, "
                  "masks the glyph coverage (RGBA: R noise, G titles, B greetings), "
                  "noise the noise pass alone (RGBA: R and A the hash)")
      ->check(CLI::IsMember({"noise", "masks", "scene", "post"}))
      ->capture_default_str();
  add_size(cmd, "--size", &o->size, "the picture's size, as the show's window of that size shows it (default 800x600)");
  cmd->add_flag("--renderer", o->renderer, "print the OpenGL renderer's name before drawing");
  cmd->add_flag("--force", o->force, "replace an existing file");
  return [o] { return run(*o); };
}
