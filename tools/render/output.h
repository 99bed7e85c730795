// output.h - what the renderer leaves on disk: files and folders that appear
// under their name only when complete, and nothing at all when a command
// fails or is interrupted.
//
//   OutputFile out;
//   if (!output_claim(&out, path, force)) fail;  // before any long work
//   output_write(&out, data, size) ...;          // or let a child fill out.temp
//   if (!output_finish(&out)) fail;              // into place
//
// The files themselves are outfile.h's (tool_cli); this adds the folders of
// frames and the programs run beside the renderer, which a signal that ends
// the renderer removes and ends as well.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "outfile.h"

// Names intro-render in messages and installs the handlers of outfile.h,
// which here also end the child program and remove an unfinished folder.
void output_guard_signals();

// A folder of numbered frames, frame-000000.png and on, filled under a
// temporary name beside its own. The folder may exist empty; one holding
// files is used only with `force`, and then its earlier frames
// (frame-*.png) are replaced by the new sequence and other files are kept.
struct OutputFolder {
  std::string path, temp;
  int force = 0;
  int frames = 0;  // frames complete in the temporary folder
  bool finished = false;
  ~OutputFolder();
};
int folder_claim(OutputFolder *folder, const char *path, int force);
// The path of frame `i` in the temporary folder.
std::string folder_frame(const OutputFolder *folder, int i);
// Counts frame `i` (the next one) as complete.
void folder_add(OutputFolder *folder);
int folder_finish(OutputFolder *folder);

// A program run beside the renderer, in a process group of its own so that
// a terminal's signals reach the renderer alone, which ends it. Its standard
// output and error are kept in memory; its standard input is a pipe when
// asked for, and file descriptor 3 in it is `extra` when that is not -1.
struct Child {
  pid_t pid = 0;
  int input = -1;       // the write end of its standard input
  int out = -1, err = -1;
  ~Child();
};
int child_start(Child *child, const char *const *args, int pipeInput, int extra = -1);
// Closes its input, waits for it and returns its exit status (-1 when a
// signal ended it); `out` and `err` receive what it wrote.
int child_finish(Child *child, std::string *out, std::string *err);
// An anonymous file in memory holding `size` bytes, for a child to read as
// fd 3. Returns -1 when it cannot be made.
int memory_file(const void *data, size_t size);
// Whether `name` is an executable program on the PATH.
int find_program(const char *name);
