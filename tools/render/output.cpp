/*
 * Leaves files on disk only when they are complete, and runs helper programs whose output is kept
 * in memory. The signal handler installed by output_guard_signals reads only the fixed globals
 * guardedFolder, guardedFrames and guardedChild. folder_claim, folder_add, folder_finish,
 * child_start, child_finish and the destructors keep those globals current, so an interrupt kills
 * the child and deletes a half-filled frame folder. A folder is claimed as "<path>.part<pid>",
 * filled with frames named by folder_frame and counted one by one with folder_add, then moved into
 * place by folder_finish; its destructor removes an unfinished one.
 */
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

// --- what a signal undoes -------------------------------------------------------
// The handler (output_on_signal) may only read these: fixed storage.

namespace {

// Size of the handler's name buffer; folder_claim refuses a temporary name whose length plus 32
// reaches it, which leaves room for "/frame-NNNNNN.png" and the terminator.
constexpr size_t guardLength = 4096;
char guardedFolder[guardLength];
volatile sig_atomic_t guardedFrames = -1;  // frames in guardedFolder; -1 none
volatile sig_atomic_t guardedChild;        // a child program's process id; 0 none

// Writes "<folder>/frame-NNNNNN.png" into `name` with what a signal handler
// may call.
void frame_name(char *name, const char *folder, int i) {
  // Digits go from the last place back: i = 42 gives "000042", and an index of a million or more
  // keeps only its last six digits.
  size_t n = std::strlen(folder);
  std::memcpy(name, folder, n);
  std::memcpy(name + n, "/frame-", 7);
  n += 7;
  for (int d = 5; d >= 0; d--, i /= 10) name[n + d] = static_cast<char>('0' + i % 10);
  std::memcpy(name + n + 6, ".png", 5);
}

// Ends the child program and removes the frames of an unfinished folder;
// the temporary files themselves are removed by outfile.cpp's handler.
void undo_on_signal() {
  if (guardedChild > 0) {
    kill(guardedChild, SIGKILL);
    waitpid(guardedChild, nullptr, 0);
  }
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

// Moves `from` to `to`; over an existing `to` (an empty folder) only with
// `force`.
int move_into_place(const char *from, const char *to, int force) {
  if (force) return std::rename(from, to) == 0;
  // Without force, RENAME_NOREPLACE fails on an existing `to`. EINVAL or ENOSYS below mean the
  // file system or kernel lacks the flag, and any other error fails with errno kept for the
  // caller.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  // File systems without the no-replace rename: a hard link fails on an
  // existing name as well.
  if (link(from, to) != 0) return 0;
  // The link already holds the file under `to`; removing `from` completes the move.
  unlink(from);
  return 1;
}

// "shots//" becomes "shots", so the temporary name "shots.part<pid>" sits beside the folder rather
// than inside it.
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

// At least five digits between "frame-" and ".png": "frame-000042.png" passes, "frame-42.png" and
// "frame-0004a.png" do not.
int is_frame_name(const std::string &name) {
  if (name.size() < 15 || name.compare(0, 6, "frame-") || name.compare(name.size() - 4, 4, ".png")) return 0;
  for (size_t i = 6; i + 4 < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return 0;
  return 1;
}

}  // namespace

void output_guard_signals() {
  output_setup("intro-render");
  output_on_signal(undo_on_signal);
}

// --- folders of frames ------------------------------------------------------------

OutputFolder::~OutputFolder() {
  if (finished || temp.empty()) return;
  // Index `frames` is removed too, since a frame may be written before folder_add counts it;
  // unlinking a missing name just fails.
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
  // "shots" claimed by process 4321 is filled as "shots.part4321".
  std::string temp = folder->path + ".part" + std::to_string(getpid());
  if (temp.size() + 32 >= guardLength) return failed("the folder's name is too long: ", folder->path);
  // Signals are held while the folder is made and guarded, so an interrupt never finds it unknown
  // to the handler.
  OutputSignalsHeld held;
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
  OutputSignalsHeld held;
  const char *path = folder->path.c_str();
  struct stat st;
  int exists = stat(path, &st) == 0;
  std::vector<std::string> names = exists ? folder_names(folder->path) : std::vector<std::string>();
  // Passing `exists` as force lets rename replace the empty folder, and keeps the no-replace move
  // for a missing one.
  if (!exists || names.empty()) {
    // A missing or empty folder is replaced by the filled one.
    if (!move_into_place(folder->temp.c_str(), path, exists))
      return failed("cannot move the frames into place: ", folder->path + ": " + std::strerror(errno));
  } else {
    if (!folder->force) return failed("the folder holds files meanwhile; it is kept: ", folder->path);
    // Only frame-named files go; other files in the folder stay.
    for (const std::string &name : names)
      if (is_frame_name(name) && unlink((folder->path + "/" + name).c_str()) != 0)
        return failed("cannot remove the earlier frames: ", folder->path + "/" + name + ": " + std::strerror(errno));
    for (int i = 0; i < folder->frames; i++) {
      std::string from = folder_frame(folder, i);
      // "shots.part4321/frame-000007.png" becomes "shots/frame-000007.png".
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
  // The child wrote through the same file description, which leaves the offset at the end.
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
  // Rewound so the child, sharing this offset through its fd 3, reads from the start.
  if (fd >= 0 && (!write_all(fd, data, size) || lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

Child::~Child() {
  // A pid still set means child_finish never ran, so the child is killed and reaped.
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
  // The child starts with no blocked signals whatever the parent holds, in a new process group
  // named by its own id.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int spawned;
  {
    OutputSignalsHeld held;
    spawned = posix_spawnp(&pid, args[0], &actions, &attributes, const_cast<char **>(args), environ);
    if (spawned == 0) {
      child->pid = pid;
      guardedChild = pid;
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeInput) {
    // Only the write end stays here, so the child sees end of file once `input` is closed.
    close(fds[0]);
    if (spawned == 0) child->input = fds[1];
    else close(fds[1]);
  }
  return spawned == 0;
}

int child_finish(Child *child, std::string *out, std::string *err) {
  // A child that reads its input to the end finishes only after this close.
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
  // "/a::/b" tries /a then /b: the loop reaches the entry after the last colon, and end > start
  // skips empty ones.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string file = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(file.c_str(), X_OK) == 0) return 1;
    start = end + 1;
  }
  return 0;
}
