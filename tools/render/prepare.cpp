/*
 * Brings up the headless context, text, the OpenGL entry points and the shader program in that
 * order, stopping with a message at the first failure; render_song runs fillrand, then synth.
 */
#include "prepare.h"

#include <cstdio>

#include "fastsynth.h"
#include "frame.h"
#include "headless.h"
#include "text.h"

int render_init(int width, int height) {
  if (!headless_init(width, height)) {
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

void render_song() {
  fillrand();
  synth();
}
