// frame.h - the shader programs and the six passes of one frame.
//
// Shared by the show and by the headless renderer:
//   if (!intro_init()) fail;        // entry points by name
//   program_init();                 // build the three, use the show's, report a failed link
//   frame_draw(t, passcount);       // clear + passes, left unpresented
// and by the show's window, whatever its size:
//   frame_draw_window(t);           // the frame over the whole client area
#pragma once
#include "playback.h"

// Names of the entry points that must resolve, and their addresses.
extern const char *glEntryNames[11];
extern void *glEntryPoints[11];

// Looks up the eleven entries of glEntryNames in order. Returns 1 when all
// resolved, 0 as soon as one did not (later slots stay null).
int intro_init();

// Builds the show's fragment program from the embedded source (or from
// `source`, whose first line is its version line), the blur's program from
// the same text with BLUR defined and the scene's with SCENE defined, and
// makes the show's current. With the show's own source the scene and post
// passes draw only the rows the program does not leave empty (and empty the
// rest); with a source given, every row, as the program decides. A
// failed link shows the program's log in a "ProgramInfo" warning box.
// Returns 1 when all three linked, 0 otherwise.
int program_init(const char *source = nullptr);

// The program that draws pass mode `mode` (uU.y, as the passes set it): the
// scene's for the scene pass (above 1, up to 2), the blur's for the post
// pass and the blur's columns (up to 4), the show's for the rest (the noise,
// the hash table and the frame's values).
unsigned frame_program(float mode);

// The passes of one frame, in the order they run.
enum FramePass {
  pass_noise = 1,
  pass_titles,
  pass_greetings,
  pass_setup,
  pass_scene,
  pass_post,
};

// Clears the frame buffer and runs the passes from the noise pass up to and
// including `last`, for the music time t in seconds. The frame is the
// viewport's size, from the lower-left corner of the frame buffer bound.
void frame_draw(float t, int last = pass_post);
// One pass alone, after the clear and the passes before it.
void frame_pass(float t, int pass);
// The post pass on texture 1 as it stands, into the frame buffer bound: the
// blur's column sums (mode 4) into a float texture of its own (framebuffer
// 2, texture 2), then the picture from them (mode 3). Both run the blur's
// program, or `program` where a test gives one; the show's program is
// current again afterwards, and texture 1 is on unit 0. pass_post is the
// frame copied into texture 1 and then this.
void frame_post(float t, unsigned program = 0);

// The frame for the show's window, whose client area the viewport holds (the
// platform keeps it so), drawn at the client's own size. The picture is the
// 16:9 middle of a 4:3 frame (the post pass blacks out the rest): a 4:3
// client, the 800x600 window included, gets the frame drawn straight into
// it, black bars above and below the picture. Any other client gets the 4:3
// frame as wide as the picture, drawn into a frame buffer of its own, and
// its picture copied onto the client pixel for pixel, centred: a 16:9 client
// is filled edge to edge, a wider one gets black bars beside the picture, a
// narrower one above and below. The noise stays an 800x600 texture and every
// other length in the shader is a fraction of the frame, so a larger frame
// is the same picture with finer detail. The viewport is the client area
// again afterwards. A minimised window's 0x0 viewport gets the frame
// straight, where nothing of it lands.
void frame_draw_window(float t);

// The 4:3 frame that frame_draw_window draws for a client of width x height:
// as wide as the 16:9 picture that fits the client (the client itself where
// it is 4:3).
inline void frame_for_window(int width, int height, int *outWidth, int *outHeight) {
  if (width * 3 == height * 4) {
    *outWidth = width;
    *outHeight = height;
    return;
  }
  *outWidth = width * 9 > height * 16 ? (height * 16 + 4) / 9 : width;
  *outHeight = (*outWidth * 3 + 2) / 4;
}

// Forgets the frame's textures, framebuffers and the noise drawn into them,
// after the context lost them: the next frame makes them anew (at the same
// names) and draws the noise again. The programs are made anew by
// program_init.
void frame_forget();

// Music seconds for a clock position in ticks: the ticks rounded to a float,
// then a single-precision division by the ticks per second.
inline float music_time(xreal ticks) { return static_cast<float>(ticks) / tps; }
