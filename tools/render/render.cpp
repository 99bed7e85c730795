// intro-render: the show's frames and sound without a window.
//
//   intro-render frame --time T --out F.png [--pass masks|scene|post] [--force]
//   intro-render video | frames ...   (capture.h)
//   intro-render bench ...            (bench.cpp)
//   intro-render wav | sound ...      (sound.h)
//
// `frame` renders the frame at music time T seconds (one the show's clock
// gives) with the show's own frame code and writes the final picture (RGB),
// or with --pass scene the scene pass's output with its alpha (RGBA), or with
// --pass masks the frame after the glyph passes (RGBA: R noise, G title
// coverage, B greeting coverage).
// Outputs of every command follow output.h: claimed before the work, never
// replacing an existing one without --force, nothing left on failure.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture.h"
#include "frame.h"
#include "headless.h"
#include "output.h"
#include "png.h"
#include "render.h"
#include "sound.h"
#include "synth.h"
#include "text.h"

int usage_error(const char *what, const char *detail) {
  std::fprintf(stderr, "intro-render: %s%s\n", what, detail);
  return 2;
}

static const char usage[] =
    "usage: intro-render frame --time SECONDS --out FILE.png [--pass masks|scene|post] [--force]\n"
    "       intro-render video --out FILE.mkv|FILE.mp4 [--from S] [--to S] [--fps N] [--codec ffv1|h264] [--force]\n"
    "       intro-render frames --out DIR [--from S] [--to S] [--fps N] [--force]\n"
    "       intro-render bench [--time S] [--runs N]\n"
    "       intro-render wav --out FILE.wav [--force]\n"
    "       intro-render sound [--png FILE.png] [--wav FILE.wav | --from FILE.wav] [--force]\n"
    "An existing output is kept unless --force. Exit status: 0 done, 1 failed, 2 refused arguments.\n";

// Parses a plain decimal number that fills the whole argument: an optional
// sign, digits and at most one decimal point; no exponent, no hexadecimal.
int parse_number(const char *text, double *value) {
  const char *p = text + (*text == '-' || *text == '+');
  int digits = 0, points = 0;
  for (; *p; p++) {
    if (*p >= '0' && *p <= '9') digits++;
    else if (*p == '.' && !points) points++;
    else return 0;
  }
  if (!digits) return 0;
  *value = std::strtod(text, nullptr);
  return std::isfinite(*value);
}

void render_song() {
  fillrand();
  synth();
}

// Sets up the context and the show's program. Returns 0 with a message on failure.
int render_init() {
  if (!headless_init()) {
    std::fprintf(stderr, "intro-render: %s\n", headless_error());
    return 0;
  }
  text_init(nullptr);
  if (!intro_init()) {
    std::fprintf(stderr, "intro-render: the OpenGL driver lacks an entry point the show needs\n");
    return 0;
  }
  if (!program_init()) {
    std::fprintf(stderr, "intro-render: the shader program did not link\n");
    return 0;
  }
  return 1;
}

// The music times the show's clock gives: from a played position of 0 bytes
// to the end of the song.
static float clock_first() { return music_time(postoticks(0)); }
static float clock_last() { return music_time(postoticks(musbytes)); }

static int command_frame(int argc, char **argv) {
  double time = 0;
  int haveTime = 0, force = 0;
  const char *out = nullptr;
  int last = pass_post;
  for (int i = 0; i < argc; i++) {
    const char *arg = argv[i];
    if (i + 1 >= argc && (!std::strcmp(arg, "--time") || !std::strcmp(arg, "--out") || !std::strcmp(arg, "--pass")))
      return usage_error("missing value after ", arg);
    if (!std::strcmp(arg, "--time")) {
      if (!parse_number(argv[++i], &time)) return usage_error("--time needs a decimal number of seconds, not ", argv[i]);
      // The frame is drawn at the float the clock would hold.
      const float t = static_cast<float>(time);
      if (!(t >= clock_first() && t <= clock_last())) {
        char range[160];
        std::snprintf(range, sizeof range, "--time is from %.7g to %.7g s of music, the times the show's clock gives, not ",
                      static_cast<double>(clock_first()), static_cast<double>(clock_last()));
        return usage_error(range, argv[i]);
      }
      haveTime = 1;
    } else if (!std::strcmp(arg, "--force")) {
      force = 1;
    } else if (!std::strcmp(arg, "--out")) {
      out = argv[++i];
    } else if (!std::strcmp(arg, "--pass")) {
      const char *pass = argv[++i];
      if (!std::strcmp(pass, "masks")) last = pass_greetings;
      else if (!std::strcmp(pass, "scene")) last = pass_scene;
      else if (!std::strcmp(pass, "post")) last = pass_post;
      else return usage_error("--pass is masks, scene or post, not ", pass);
    } else {
      return usage_error("unknown argument ", arg);
    }
  }
  if (!haveTime) return usage_error("frame needs --time SECONDS");
  if (!out || !*out) return usage_error("frame needs --out FILE.png");

  // The file is claimed before the render, so that a place that cannot be
  // written fails at once.
  OutputFile file;
  if (!output_claim(&file, out, force)) return 1;
  if (!render_init()) return 1;
  frame_draw(static_cast<float>(time), last);
  std::vector<uint8_t> pixels(static_cast<size_t>(frameWidth) * frameHeight * 4);
  headless_read(pixels.data());
  headless_end();
  return png_finish(&file, pixels.data(), frameWidth, frameHeight, last == pass_post ? 3 : 4) ? 0 : 1;
}

int main(int argc, char **argv) {
  output_guard_signals();
  if (argc < 2) return usage_error("missing command; intro-render help lists them");
  if (!std::strcmp(argv[1], "frame")) return command_frame(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "wav")) return command_wav(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "video")) return command_video(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "bench")) return command_bench(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "frames")) return command_frames(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "sound")) return command_sound(argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  return usage_error("unknown command ", argv[1]);
}
