// headless.h - an OpenGL context without a window, for rendering frames to
// files and for tests.
//
//   if (!headless_init()) fail;   // context current, 800x600 frame bound
//   frame_draw(t);                // or any GL drawing
//   headless_read(pixels);        // 800*600 RGBA8, bottom row first
//   headless_end();
//
// The frame is an 800x600 RGBA8 colour buffer with a 24-bit depth buffer,
// bound as the draw and read framebuffer with the viewport on it, so code
// written for the window's back buffer (including glCopyTexImage2D) runs
// unchanged. headless_init(width, height) makes it of another size, as a
// window of that size, and headless_resize changes it later: then
// frame_draw_window(t) draws the show's picture on it.
#pragma once
#include <cstdint>

constexpr int frameWidth = 800;
constexpr int frameHeight = 600;

// Returns 1 with a compatibility context of OpenGL 4.3 or later current.
// On 0, headless_error() says why.
int headless_init(int width = frameWidth, int height = frameHeight);
const char *headless_error();
// Name of the renderer in use (for messages and benchmarks).
const char *headless_renderer();
// Gives the frame another size, its contents undefined, as a window that was
// resized: bound, with the viewport on it. Returns 0 with headless_error()
// when the frame buffer cannot be that size.
int headless_resize(int width, int height);
// The frame at its size: width * height RGBA8 pixels.
void headless_read(uint8_t *rgba);
// Waits until the driver has drawn everything asked of it.
void headless_finish();

// The frame read back without waiting for it, into one of a ring of pixel
// buffers: headless_read_start(slot) asks for the frame as it stands, to be
// copied into buffer `slot` once drawn, and returns at once; later (after
// the next frame is asked for) headless_read_map(slot) waits for that copy
// and returns its width * height RGBA8 pixels, bottom row first, which any
// thread may read until headless_read_release(slot), called before the
// slot is started again. The buffers take the frame's size when started.
constexpr int headlessSlots = 3;
void headless_read_start(int slot);
const uint8_t *headless_read_map(int slot);
void headless_read_release(int slot);
void headless_end();
