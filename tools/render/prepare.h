// prepare.h - what the commands of intro-render set up before their work,
// as the show does at its start: the windowless OpenGL context with the
// show's program, and the song.
//
//   if (!render_init()) return 1;   // then frame_draw(...), headless_read(...)
//   render_song();                  // then MusBuf holds the song
#pragma once

// Sets up the windowless context and the show's program, as the show does,
// with a frame of width x height as the show's window of that size.
// Returns 0 with a message on stderr on failure.
int render_init(int width = 800, int height = 600);

// Renders the song into MusBuf, as the show does before its first frame.
void render_song();
