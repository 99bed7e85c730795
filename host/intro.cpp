#include "intro.h"

#include "fastsynth.h"
#include "frame.h"
#include "gl.h"
#include "platform.h"
#include "playback.h"
#include "text.h"

static WindowContext context = {nullptr, nullptr, nullptr, nullptr, INTRO_FULLSCREEN, "zw_"};
static unsigned textBase;  // the lettering's display lists
static int quit;       // the quit request, acted on after the next frame

// Tears down what exists and tells the user which step failed.
static int intro_fail(const char *step) {
  window_end(&context);
  message_box(step, "error");
  return 0;
}

int intro_open() {
  context.hInstance = module_handle();
  if (!window_init(&context)) return intro_fail("window_init()!");
  textBase = text_init(context.hDC);
  if (!intro_init()) return intro_fail("intro_init()!");
  program_init();
  return 1;
}

void intro_song() {
  fillrand();
  synth();
}

void intro_prepare() {
  message_take(&quit);
  frame_draw_window(0);
  glFinish();
  window_swap(&context);
}

// Playback starts. A quit request that intro_prepare took is kept: the
// loop's first frame then ends the show.
void intro_start() { startsnd(); }

int intro_frame() {
  if (message_take(&quit)) return 1;
  float t = music_time(getpos());
  frame_draw_window(t);
  glFinish();
  window_swap(&context);
  frame_presented(t);
  message_discard();
  return !(escape_down() || quit);
}

int intro_restore() {
  if (!window_init(&context)) return intro_fail("window_init()!");
  frame_forget();
  return program_init();
}

void intro_close() {
  stopsnd();
  text_end(textBase);
  window_end(&context);
}

int intro_main() {
  if (!intro_open()) return 1;
  // The whole song is rendered here, before the first frame; no messages
  // are handled meanwhile. The frame at music time 0 is then drawn and
  // presented before the music starts: its draw compiles the programs,
  // which on a slow renderer or a busy machine takes seconds that the
  // music would otherwise run on without a picture.
  intro_song();
  intro_prepare();
  intro_start();
  while (intro_frame()) {
  }
  intro_close();
  return 0;
}
