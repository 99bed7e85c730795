// intro.h - the life of the show: start-up, frame loop, exit.
//
// The platform's entry point (main or WinMain) returns intro_main(). A
// platform that owns the loop itself (the browser, which asks for one frame
// at a time) calls the steps instead, in intro_main's order:
//   if (!intro_open()) fail;      // window, lettering, entry points, program
//   intro_song();                 // the whole song into MusBuf
//   intro_prepare();              // the frame at music time 0, drawn and shown
//   intro_start();                // playback starts, the clock runs
//   while (intro_frame()) {}      // one pass of the frame loop each
//   intro_close();                // playback stopped, lettering and window gone
#pragma once

// Runs the show until Escape or close. Returns the process's exit status:
// 0 after a normal end, 1 when the window or the OpenGL entry points could
// not be set up.
int intro_main();

// Opens the window with its current context, builds the lettering, looks up
// the entry points and builds the programs. Returns 1 on success; 0 after
// telling the user which step failed, with the window torn down.
int intro_open();
// Renders the whole song; no messages are handled meanwhile.
void intro_song();
// Draws and presents the frame at music time 0 before playback starts: the
// first draw makes the renderer compile the programs, which on a slow one
// takes long enough to lose the opening seconds if the sound ran already.
void intro_prepare();
// Starts playback; the music clock runs from here.
void intro_start();
// One pass of the frame loop: takes a queued message, or draws, presents
// and logs the frame at the music clock's time. Returns 0 once Escape is
// down or quit was asked for after a frame, 1 to go on.
int intro_frame();
// Makes the window's graphics anew after its context lost them (a
// browser's WebGL context, lost and restored): the viewport, the frame's
// targets and the programs; playback and its clock go on untouched, and
// the lettering's lists stay. Returns 1 on success; 0 after telling the
// user which step failed.
int intro_restore();
// Stops playback and releases the lettering and the window.
void intro_close();
