// The browser edition's module: the show's steps (intro.h) as exports that
// the page's script (web/intro.js) calls from its events, since the page
// owns the loop: open and song when the page has loaded, start on the
// visitor's click, frame once per animation frame until it returns 0, then
// stop, which ends the sound and keeps the window, the lettering and the
// programs for the next start (the page never closes the show while it is
// open; each open would make them anew). Also what the page and its tests read: the song's hash and a
// frame at a given music time.
#include "frame.h"
#include "gl.h"
#include "gles.h"
#include "intro.h"
#include "platform.h"
#include "playback.h"
#include "storage.h"
#include "synth.h"

#define WEB_EXPORT(name) extern "C" __attribute__((export_name(#name)))

WEB_EXPORT(intro_open) int web_open() { return intro_open(); }
WEB_EXPORT(intro_song) void web_song() { intro_song(); }
WEB_EXPORT(intro_prepare) void web_prepare() { intro_prepare(); }
WEB_EXPORT(intro_start) void web_start() { intro_start(); }
WEB_EXPORT(intro_frame) int web_frame() { return intro_frame(); }
WEB_EXPORT(intro_close) void web_close() { intro_close(); }
WEB_EXPORT(intro_stop) void web_stop() { stopsnd(); }
// After the page's WebGL context was lost and restored: the ES layer's and
// the frame's objects made anew in the new context, the show going on.
WEB_EXPORT(intro_restore) int web_restore() {
  gles_forget();
  return intro_restore();
}

// The fingerprint of the rendered song (synth-hash prints the same).
WEB_EXPORT(song_hash) uint64_t web_song_hash() { return bytehash(MusBuf, musbytes); }

// The music clock's time now, as the next frame would take it.
WEB_EXPORT(music_now) float web_music_now() { return music_time(getpos()); }
// The frame at music time t on the canvas, drawn and finished, as the show
// draws it there; the page reads it back before the task returns.
WEB_EXPORT(draw_at) void web_draw_at(float t) {
  int quit = 0;
  message_take(&quit);  // the viewport follows the canvas, as before a frame of the show
  frame_draw_window(t);
  glFinish();
}
