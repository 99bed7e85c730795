#include "output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

int fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "intro-render: %s%s\n", what, detail.c_str());
  return 1;
}

int failed(const char *what, const std::string &detail) {
  fail(what, detail);
  return 0;
}

// --- what a signal removes ------------------------------------------------------
// The handler may only read these: fixed storage, each entry marked in use
// once complete.

namespace {

constexpr int guardSlots = 4;
constexpr size_t guardLength = 4096;
char guardedPath[guardSlots][guardLength];
volatile sig_atomic_t guardedUsed[guardSlots];
char guardedFolder[guardLength];
volatile sig_atomic_t guardedFrames = -1;  // frames in guardedFolder; -1 none
volatile sig_atomic_t guardedChild;        // a child program's process id; 0 none

const int endingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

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

// Writes "<folder>/frame-NNNNNN.png" into `name` with what a signal handler
// may call.
void frame_name(char *name, const char *folder, int i) {
  size_t n = std::strlen(folder);
  std::memcpy(name, folder, n);
  std::memcpy(name + n, "/frame-", 7);
  n += 7;
  for (int d = 5; d >= 0; d--, i /= 10) name[n + d] = static_cast<char>('0' + i % 10);
  std::memcpy(name + n + 6, ".png", 5);
}

void remove_guarded() {
  for (int i = 0; i < guardSlots; i++)
    if (guardedUsed[i]) unlink(guardedPath[i]);
  if (guardedFrames >= 0) {
    char name[guardLength + 32];
    // The frame being finished may be complete before it is counted.
    for (int i = 0; i <= guardedFrames; i++) {
      frame_name(name, guardedFolder, i);
      unlink(name);
    }
    rmdir(guardedFolder);
  }
}

void on_signal(int number) {
  static const char message[] = "intro-render: interrupted; nothing was written\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  if (guardedChild > 0) {
    kill(guardedChild, SIGKILL);
    waitpid(guardedChild, nullptr, 0);
  }
  remove_guarded();
  // Leave with the signal's own status: it is delivered again, unhandled,
  // when this handler returns.
  signal(number, SIG_DFL);
  raise(number);
}

// Holds the ending signals back while a temporary name turns into the final
// one, so that an interruption finds either the one or the other.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : endingSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Moves `from` to `to`; over an existing `to` only with `force`.
int move_into_place(const char *from, const char *to, int force) {
  if (force) return std::rename(from, to) == 0;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  // File systems without the no-replace rename: a hard link fails on an
  // existing name as well.
  if (link(from, to) != 0) return 0;
  unlink(from);
  return 1;
}

std::string without_slashes(const char *path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The names in a folder other than "." and "..".
std::vector<std::string> folder_names(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(path.c_str())) {
    while (dirent *entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

int is_frame_name(const std::string &name) {
  if (name.size() < 15 || name.compare(0, 6, "frame-") || name.compare(name.size() - 4, 4, ".png")) return 0;
  for (size_t i = 6; i + 4 < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return 0;
  return 1;
}

}  // namespace

void output_guard_signals() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : endingSignals) sigaddset(&action.sa_mask, s);
  for (int s : endingSignals) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// --- files -------------------------------------------------------------------------

OutputFile::~OutputFile() {
  if (fd >= 0) close(fd);
  if (!finished && !temp.empty()) unlink(temp.c_str());
  unguard_path(guard);
}

int output_claim(OutputFile *file, const char *path, int force) {
  file->path = path;
  file->force = force;
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failed("the output is a folder: ", path);
    if (!force) return failed("the output exists (--force replaces it): ", path);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return failed("the output exists and is not a file: ", path);
  }
  std::string temp = file->path + ".part" + std::to_string(getpid());
  {
    SignalsHeld held;
    file->fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file->fd >= 0) {
      file->temp = temp;
      file->guard = guard_path(temp);
    }
  }
  if (file->fd < 0) return failed("cannot write beside the output: ", file->path + ": " + std::strerror(errno));
  return 1;
}

int write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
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

int output_finish(OutputFile *file) {
  if (file->temp.empty()) return 0;
  // A child that wrote the file has closed its own descriptor; the data
  // must still reach the disk before the file counts as written.
  if (file->fd < 0) file->fd = open(file->temp.c_str(), O_RDONLY | O_CLOEXEC);
  int ok = file->fd >= 0 && fsync(file->fd) == 0;
  if (file->fd >= 0 && close(file->fd) != 0) ok = 0;
  file->fd = -1;
  if (!ok) return failed("cannot write the output: ", file->path + ": " + std::strerror(errno));
  SignalsHeld held;
  if (!move_into_place(file->temp.c_str(), file->path.c_str(), file->force))
    return failed(errno == EEXIST ? "the output appeared meanwhile; it is kept: " : "cannot move the output into place: ",
                file->path + (errno == EEXIST ? "" : std::string(": ") + std::strerror(errno)));
  file->finished = true;
  unguard_path(file->guard);
  file->guard = -1;
  return 1;
}

// --- folders of frames ------------------------------------------------------------

OutputFolder::~OutputFolder() {
  if (finished || temp.empty()) return;
  for (int i = 0; i <= frames; i++) unlink(folder_frame(this, i).c_str());
  rmdir(temp.c_str());
  guardedFrames = -1;
}

int folder_claim(OutputFolder *folder, const char *path, int force) {
  folder->path = without_slashes(path);
  folder->force = force;
  struct stat st;
  if (stat(folder->path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return failed("not a folder: ", folder->path);
    if (!force && !folder_names(folder->path).empty())
      return failed("the folder holds files (--force replaces its frames): ", folder->path);
  }
  std::string temp = folder->path + ".part" + std::to_string(getpid());
  if (temp.size() + 32 >= guardLength) return failed("the folder's name is too long: ", folder->path);
  SignalsHeld held;
  if (mkdir(temp.c_str(), 0755) != 0)
    return failed("cannot make a folder beside the output: ", folder->path + ": " + std::strerror(errno));
  folder->temp = temp;
  std::memcpy(guardedFolder, temp.c_str(), temp.size() + 1);
  guardedFrames = 0;
  return 1;
}

std::string folder_frame(const OutputFolder *folder, int i) {
  std::vector<char> name(folder->temp.size() + 32);
  frame_name(name.data(), folder->temp.c_str(), i);
  return name.data();
}

void folder_add(OutputFolder *folder) { guardedFrames = ++folder->frames; }

int folder_finish(OutputFolder *folder) {
  SignalsHeld held;
  const char *path = folder->path.c_str();
  struct stat st;
  int exists = stat(path, &st) == 0;
  std::vector<std::string> names = exists ? folder_names(folder->path) : std::vector<std::string>();
  if (!exists || names.empty()) {
    // A missing or empty folder is replaced by the filled one.
    if (!move_into_place(folder->temp.c_str(), path, exists))
      return failed("cannot move the frames into place: ", folder->path + ": " + std::strerror(errno));
  } else {
    if (!folder->force) return failed("the folder holds files meanwhile; it is kept: ", folder->path);
    for (const std::string &name : names)
      if (is_frame_name(name) && unlink((folder->path + "/" + name).c_str()) != 0)
        return failed("cannot remove the earlier frames: ", folder->path + "/" + name + ": " + std::strerror(errno));
    for (int i = 0; i < folder->frames; i++) {
      std::string from = folder_frame(folder, i);
      std::string to = folder->path + from.substr(folder->temp.size());
      if (std::rename(from.c_str(), to.c_str()) != 0)
        return failed("cannot move the frames into place: ", to + ": " + std::strerror(errno));
    }
    rmdir(folder->temp.c_str());
  }
  folder->finished = true;
  guardedFrames = -1;
  return 1;
}

// --- programs beside the renderer --------------------------------------------------

namespace {

int memory_fd(const char *name) { return memfd_create(name, MFD_CLOEXEC); }

std::string read_all(int fd) {
  std::string text;
  if (fd < 0) return text;
  lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

}  // namespace

int memory_file(const void *data, size_t size) {
  int fd = memory_fd("input");
  if (fd >= 0 && (!write_all(fd, data, size) || lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

Child::~Child() {
  if (input >= 0) close(input);
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    guardedChild = 0;
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
}

int child_start(Child *child, const char *const *args, int pipeInput, int extra) {
  int fds[2] = {-1, -1};
  child->out = memory_fd("output");
  child->err = memory_fd("errors");
  if (child->out < 0 || child->err < 0 || (pipeInput && pipe2(fds, O_CLOEXEC) != 0)) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipeInput) posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child->out, 1);
  posix_spawn_file_actions_adddup2(&actions, child->err, 2);
  if (extra >= 0) posix_spawn_file_actions_adddup2(&actions, extra, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int spawned;
  {
    SignalsHeld held;
    spawned = posix_spawnp(&pid, args[0], &actions, &attributes, const_cast<char **>(args), environ);
    if (spawned == 0) {
      child->pid = pid;
      guardedChild = pid;
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeInput) {
    close(fds[0]);
    if (spawned == 0) child->input = fds[1];
    else close(fds[1]);
  }
  return spawned == 0;
}

int child_finish(Child *child, std::string *out, std::string *err) {
  if (child->input >= 0) close(child->input);
  child->input = -1;
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  child->pid = 0;
  guardedChild = 0;
  if (out) *out = read_all(child->out);
  if (err) *err = read_all(child->err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int find_program(const char *name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string file = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(file.c_str(), X_OK) == 0) return 1;
    start = end + 1;
  }
  return 0;
}
