// The browser backend of the platform layer: the page's canvas is the
// window, its WebGL2 context the OpenGL context (through the OpenGL ES layer,
// gles.h), the Web Audio API the output, performance.now() the clock. Each
// import below is one function of the page's script (web/intro.js), module
// "intro"; the script calls the show's steps (main_web.cpp) from its events.
#include "gl.h"
#include "gles.h"
#include "platform.h"

#define WEB_IMPORT(name) __attribute__((import_module("intro"), import_name(#name)))

extern "C" {
// Makes the canvas's drawing buffer its client size in CSS pixels times
// devicePixelRatio and returns that size; 0 by 0 without a WebGL2 context.
WEB_IMPORT(canvas_fit) void canvas_fit(int *width, int *height);
// 1 when Escape is down, or went down since the last call (a key pressed
// and let go while a frame was drawn is not lost), or the page left
// fullscreen, which the browser does on Escape without telling the page
// of the key.
WEB_IMPORT(escape_taken) int escape_taken();
// Shows the text on the page in place of the picture, and in the console.
WEB_IMPORT(show_message) void show_message(const char *text, const char *caption);
// Plays `bytes` bytes of 16-bit stereo PCM at 44,100 Hz from `data` once,
// from an AudioBuffer; 0 when the page has no running audio context.
WEB_IMPORT(sound_start) int sound_start(const void *data, uint32_t bytes);
// Seconds of the sound heard at the output since its first sample, at
// this moment: the context's output timestamp carried forward on
// performance.now(); negative before the first sample.
WEB_IMPORT(sound_heard) double sound_heard();
WEB_IMPORT(sound_stop) void sound_stop();
// performance.now(), in milliseconds.
WEB_IMPORT(clock_ms) double clock_ms();
// The music time of the frame just drawn, for the page and its tests.
WEB_IMPORT(frame_shown) void frame_shown(float musicTime);
}

// --- window, context and messages ----------------------------------------

static int canvasWidth, canvasHeight;  // the drawing buffer's size, the viewport's

ModuleHandle module_handle() { return nullptr; }

// Keeps the viewport equal to the drawing buffer, which follows the
// canvas's size on the page.
static void follow_size() {
  int width = 0, height = 0;
  canvas_fit(&width, &height);
  if (width == canvasWidth && height == canvasHeight) return;
  canvasWidth = width;
  canvasHeight = height;
  glViewport(0, 0, width, height);
}

int window_init(WindowContext *context) {
  int width = 0, height = 0;
  canvas_fit(&width, &height);
  if (!width || !height) return 0;
  context->hWnd = context->hDC = context->hRC = context;
  canvasWidth = canvasHeight = -1;
  follow_size();
  // The canvas's background until the first frame, as on the other
  // platforms; the clear colour goes back to (0, 0, 0, 0), which the frames
  // rely on.
  glClearColor(48 / 255.f, 32 / 255.f, 16 / 255.f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  escape_taken();  // a key pressed before the start is no request to end
  return 1;
}

// The context belongs to the canvas and lives as long as the page, with
// the frame's textures and buffers, for the next start.
void window_end(WindowContext *context) { context->hWnd = context->hDC = context->hRC = nullptr; }

// The page queues no messages for the show: its size is followed here, once
// a frame, and Escape is read through escape_down.
int message_take(int *) {
  follow_size();
  return 0;
}

void message_discard() {}

int escape_down() { return escape_taken(); }

// The browser presents the canvas when the script's task returns, blended
// with the page by its alpha, which the passes use for their masks: it is
// set to opaque first, as a window of the desktop shows the colour alone.
void window_swap(WindowContext *) {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// --- graphics and messages ---------------------------------------------------

void *gl_proc(const char *name) { return gles_proc(name); }

void message_box(const char *text, const char *caption) { show_message(text, caption); }

// --- audio and time ------------------------------------------------------------

static int playing;
static int64_t heardBytes;  // the last position given, which never goes back

int audio_play(const void *data, uint32_t bytes) {
  heardBytes = 0;
  playing = sound_start(data, bytes);
  return playing;
}

int64_t audio_played() {
  if (!playing) return heardBytes;
  double frames = sound_heard() * 44100.0;
  int64_t bytes = frames > 0 ? 4 * static_cast<int64_t>(frames) : 0;
  if (bytes > heardBytes) heardBytes = bytes;
  return heardBytes;
}

void audio_stop() {
  if (playing) sound_stop();
  playing = 0;
}

double clock_seconds() { return clock_ms() / 1000.0; }

void frame_presented(float musicTime) { frame_shown(musicTime); }
