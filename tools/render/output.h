// output.h - what the renderer leaves on disk: files and folders that appear
// under their name only when complete, and nothing at all when a command
// fails or is interrupted.
//
//   OutputFile out;
//   if (!output_claim(&out, path, force)) fail;  // before any long work
//   output_write(&out, data, size) ...;          // or let a child fill out.temp
//   if (!output_finish(&out)) fail;              // into place
//
// A file is written beside its name, under the name plus ".part" and the
// process id, and moved into place when complete: over an existing file only
// with `force`, never over a folder. The temporary file goes when the
// OutputFile goes unfinished, and also when a signal ends the process
// (output_guard_signals), which then kills the child program it runs and
// leaves with the signal's own status.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

// Installs the handlers that clean up after the signals that end a process,
// and ignores SIGPIPE and SIGXFSZ so that a closed pipe or a file-size limit
// fails the write instead of ending the process.
void output_guard_signals();

// Prints "intro-render: <what><detail>" as one line; returns 1, the exit
// status of a command that failed at its work.
int fail(const char *what, const std::string &detail = "");
// The same for a step that succeeds with 1: says it and returns 0.
int failed(const char *what, const std::string &detail = "");

struct OutputFile {
  std::string path, temp;
  int fd = -1;
  int force = 0;
  int guard = -1;  // the slot of the temporary name among those removed on a signal
  bool finished = false;
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();
};

// Checks that `path` may be written (not a folder; not there, or `force`) and
// creates its temporary file. Returns 0 with the reason said on stderr.
int output_claim(OutputFile *file, const char *path, int force);
// Writes all `size` bytes to the file descriptor, retrying interrupted and
// partial writes. Returns 0 on failure.
int write_all(int fd, const void *data, size_t size);
// Appends `size` bytes. Returns 0 with the reason said on stderr.
int output_write(OutputFile *file, const void *data, size_t size);
// Flushes the temporary file to the disk, closes it and moves it to its
// name. Returns 0 with the reason said on stderr, and then removes it.
int output_finish(OutputFile *file);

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
