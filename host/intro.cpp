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

void intro_start() {
  quit = 0;
  startsnd();
}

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
  // are handled meanwhile.
  intro_song();
  intro_start();
  while (intro_frame()) {
  }
  intro_close();
  return 0;
}
