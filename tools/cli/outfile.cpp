#include "outfile.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

// --- messages and what a signal removes ------------------------------------------
// The handler may only read these: fixed storage, each entry marked in use
// once complete.

namespace {

constexpr size_t programLength = 64;
char programName[programLength] = "tool";

constexpr int guardSlots = 4;
constexpr size_t guardLength = 4096;
char guardedPath[guardSlots][guardLength];
volatile sig_atomic_t guardedUsed[guardSlots];
void (*volatile undoOnSignal)();

#ifdef _WIN32
const int endingSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
const int endingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#endif

int guard_path(const std::string &path) {
  if (path.size() >= guardLength) return -1;
  for (int i = 0; i < guardSlots; i++) {
    if (guardedUsed[i]) continue;
    std::memcpy(guardedPath[i], path.c_str(), path.size() + 1);
    guardedUsed[i] = 1;
    return i;
  }
  return -1;
}

void unguard_path(int slot) {
  if (slot >= 0) guardedUsed[slot] = 0;
}

// --- the calls that differ between the systems ------------------------------------

#ifdef _WIN32

void say(const char *text, size_t size) { _write(2, text, static_cast<unsigned>(size)); }
// A file open for writing is removed as well: it is opened with delete
// sharing, and goes when the process closes it.
void remove_file(const char *path) { DeleteFileA(path); }
int process_id() { return _getpid(); }

// The reason of the system's last failure, in one line.
std::string reason() {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                           sizeof text, nullptr);
  while (n && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) n--;
  return std::string(text, n);
}

// 1 when `path` is a folder, 0 when it is something else, -1 when nothing.
int kind(const char *path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int create_new(const char *path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

int write_some(int fd, const char *p, size_t size) {
  return _write(fd, p, static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30)));
}
int sync_and_close(int fd) { return (_commit(fd) == 0) & (_close(fd) == 0); }
void close_file(int fd) { _close(fd); }
int open_to_sync(const char *path) { return _open(path, _O_RDWR | _O_BINARY); }

// Moves `file` to its name. Returns 0 with `exists` set when an earlier
// file is in the way and may not be replaced. Windows cannot swap two
// names: with force the earlier file is replaced outright.
int move_file(OutputFile *file, bool *exists) {
  if (MoveFileExA(file->temp.c_str(), file->path.c_str(), MOVEFILE_WRITE_THROUGH)) return 1;
  const DWORD error = GetLastError();
  *exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
  if (!*exists || !file->force || kind(file->path.c_str()) != 0) return 0;
  *exists = false;
  return MoveFileExA(file->temp.c_str(), file->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void move_back(OutputFile *file) { DeleteFileA(file->path.c_str()); }

#else

void say(const char *text, size_t size) {
  ssize_t ignored = write(2, text, size);
  (void)ignored;
}
void remove_file(const char *path) { unlink(path); }
int process_id() { return getpid(); }
std::string reason() { return std::strerror(errno); }

int kind(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int create_new(const char *path) { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }
int write_some(int fd, const char *p, size_t size) { return static_cast<int>(write(fd, p, size < (1u << 30) ? size : (1u << 30))); }
int sync_and_close(int fd) { return (fsync(fd) == 0) & (close(fd) == 0); }
void close_file(int fd) { close(fd); }
int open_to_sync(const char *path) { return open(path, O_RDONLY | O_CLOEXEC); }

// Moves `file` to its name. Returns 0 with `exists` set when an earlier
// file is in the way and may not be replaced. With force, an earlier file
// swaps names with the new one where the file system can, so that it can
// be put back.
int move_file(OutputFile *file, bool *exists) {
  const char *from = file->temp.c_str(), *to = file->path.c_str();
  *exists = false;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno == EEXIST) {
    if (!file->force) return *exists = true, 0;
    // Never over a folder that appeared meanwhile.
    if (kind(to) == 1) return errno = EISDIR, 0;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) return file->replaced = true, 1;
    if (errno != EINVAL && errno != ENOSYS) return 0;
    return std::rename(from, to) == 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return 0;
  // File systems without these renames: a hard link fails on an existing
  // name as well.
  if (file->force) return std::rename(from, to) == 0;
  if (link(from, to) != 0) return *exists = errno == EEXIST, 0;
  unlink(from);
  return 1;
}

// Takes a moved file back: the earlier file returns to its name, or the
// name is free again.
void move_back(OutputFile *file) {
  if (file->replaced && renameat2(AT_FDCWD, file->temp.c_str(), AT_FDCWD, file->path.c_str(), RENAME_EXCHANGE) == 0) {
    file->replaced = false;
    return;
  }
  file->replaced = false;
  unlink(file->path.c_str());
}

#endif

void on_signal(int number) {
  say(programName, std::strlen(programName));
  static const char message[] = ": interrupted; nothing was written\n";
  say(message, sizeof message - 1);
  if (void (*undo)() = undoOnSignal) undo();
  for (int i = 0; i < guardSlots; i++)
    if (guardedUsed[i]) remove_file(guardedPath[i]);
  // Leave with the signal's own status: it is delivered again, unhandled,
  // when this handler returns.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

}  // namespace

#ifdef _WIN32

OutputSignalsHeld::OutputSignalsHeld() : old() {}
OutputSignalsHeld::~OutputSignalsHeld() {}

void output_setup(const char *program) {
  std::snprintf(programName, programLength, "%s", program);
  for (int s : endingSignals) std::signal(s, on_signal);
}

#else

static_assert(sizeof(sigset_t) <= sizeof OutputSignalsHeld::old);

OutputSignalsHeld::OutputSignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : endingSignals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t *>(old));
}

OutputSignalsHeld::~OutputSignalsHeld() { sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(old), nullptr); }

void output_setup(const char *program) {
  std::snprintf(programName, programLength, "%s", program);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : endingSignals) sigaddset(&action.sa_mask, s);
  for (int s : endingSignals) sigaction(s, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

#endif

void output_on_signal(void (*undo)()) { undoOnSignal = undo; }

int fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "%s: %s%s\n", programName, what, detail.c_str());
  return 1;
}

int failed(const char *what, const std::string &detail) {
  fail(what, detail);
  return 0;
}

// --- files -------------------------------------------------------------------------

OutputFile::~OutputFile() {
  if (fd >= 0) close_file(fd);
  if (!finished && !temp.empty()) remove_file(temp.c_str());
  unguard_path(guard);
}

int output_claim(OutputFile *file, const char *path, int force) {
  file->path = path;
  file->force = force;
  if (file->path.empty()) return failed("the output has no name");
  const int k = kind(path);
  if (k == 1) return failed("the output is a folder: ", path);
  if (k == 0 && !force) return failed("the output exists (--force replaces it): ", path);
#ifndef _WIN32
  struct stat st;
  if (k == 0 && lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return failed("the output exists and is not a file: ", path);
#endif
  std::string temp = file->path + ".part" + std::to_string(process_id());
  {
    OutputSignalsHeld held;
    file->fd = create_new(temp.c_str());
    if (file->fd >= 0) {
      file->temp = temp;
      file->guard = guard_path(temp);
    }
  }
  if (file->fd < 0) return failed("cannot write beside the output: ", file->path + ": " + reason());
  return 1;
}

int write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size) {
    const int n = write_some(fd, p, size);
#ifndef _WIN32
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return 0;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}

int output_write(OutputFile *file, const void *data, size_t size) {
  if (write_all(file->fd, data, size)) return 1;
  return failed("cannot write the output: ", file->path + ": " + std::strerror(errno));
}

namespace {

// Flushes the temporary file to the disk and closes it.
int output_sync(OutputFile *file) {
  if (file->temp.empty()) return 0;
  // A child that wrote the file has closed its own descriptor; the data
  // must still reach the disk before the file counts as written.
  if (file->fd < 0) file->fd = open_to_sync(file->temp.c_str());
  const int ok = file->fd >= 0 && sync_and_close(file->fd);
  file->fd = -1;
  if (!ok) return failed("cannot write the output: ", file->path + ": " + std::strerror(errno));
  return 1;
}

}  // namespace

int output_finish(OutputFile *file) {
  OutputFile *files[] = {file};
  return output_finish_all(files, 1);
}

int output_finish_all(OutputFile *const *files, int count) {
  for (int i = 0; i < count; i++)
    if (!output_sync(files[i])) return 0;
  OutputSignalsHeld held;
  for (int i = 0; i < count; i++) {
    bool exists = false;
    if (move_file(files[i], &exists)) continue;
    const std::string why = reason();
    for (int j = i - 1; j >= 0; j--) move_back(files[j]);
    if (exists) return failed("the output appeared meanwhile; it is kept: ", files[i]->path);
    return failed("cannot move the output into place: ", files[i]->path + ": " + why);
  }
  for (int i = 0; i < count; i++) {
    // The earlier file that a swap left under the temporary name.
    if (files[i]->replaced) remove_file(files[i]->temp.c_str());
    files[i]->finished = true;
    unguard_path(files[i]->guard);
    files[i]->guard = -1;
  }
  return 1;
}
