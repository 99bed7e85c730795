// outfile.h - the files a tool writes: each appears under its name only when
// complete, never replaces an existing file without `force`, and is not
// left behind when the tool fails or a signal ends it. Built for Linux and
// for Windows (mingw-w64).
//
//   output_setup("songc");                       // first thing in main
//   OutputFile out;
//   if (!output_claim(&out, path, force)) fail;  // before any long work
//   output_write(&out, data, size) ...;          // or let a child fill out.temp
//   if (!output_finish(&out)) fail;              // into place
//
// A file is written beside its name, under the name plus ".part" and the
// process id, and moved into place when complete: over an existing file only
// with `force`, never over a folder. The temporary file goes when the
// OutputFile goes unfinished, and also when a signal ends the process, which
// then leaves with the signal's own status. Each message is one line on
// standard error, "<program>: <what>".
#pragma once
#include <cstddef>
#include <string>

// Names the program in messages and installs the handlers that clean up
// after the signals that end a process. On Linux it also ignores SIGPIPE
// and SIGXFSZ, so that a closed pipe or a file-size limit fails the write
// instead of ending the process.
void output_setup(const char *program);

// One more thing to undo when a signal ends the process, before the
// temporary files are removed: a function that may only make calls that
// are safe in a signal handler (a child program to end, a folder of
// frames). Null removes it.
void output_on_signal(void (*undo)());

// Holds the signals that end a process back while it exists, so that a
// step such as a name turning into another is found either before or after
// by the cleanup of a signal. Nothing on Windows, whose console handlers
// run in a thread of their own.
struct OutputSignalsHeld {
  alignas(8) unsigned char old[128];  // the earlier signal mask (a sigset_t)
  OutputSignalsHeld();
  ~OutputSignalsHeld();
  OutputSignalsHeld(const OutputSignalsHeld &) = delete;
  OutputSignalsHeld &operator=(const OutputSignalsHeld &) = delete;
};

// Prints "<program>: <what><detail>" as one line; returns 1, the exit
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
  bool replaced = false;  // moved over an earlier file, which `temp` holds until all are finished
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
// The same for several outputs of one command, which appear together: when
// any of them cannot be moved into place, those already moved are taken
// back (an earlier file replaced with `force` returns where the system can
// swap two names, as Linux can) and none is left.
int output_finish_all(OutputFile *const *files, int count);
