// Preloaded into the programs of the emulated 32-bit run: mmap with
// MAP_FIXED_NOREPLACE either maps at the address asked for or fails with
// EEXIST, as the kernel does.
//
// The user-mode emulator treats that flag as a hint and maps elsewhere when
// the address is taken. 32-bit Wine reserves its address space with such
// calls at start-up and keeps a mapping it got elsewhere when that lies
// above the 2 GB user space, so one misplaced gigabyte there turns the
// later reservation of the upper half into tens of thousands of failed
// 64 KB attempts, each a slow search in the emulator: minutes before the
// program's first instruction. Failing such calls at once leaves nothing
// misplaced, and Wine starts in seconds.
//
// Built twice, for 32-bit x86 and for this machine, so that the native
// programs started in the same environment load it too (where the kernel
// honours the flag and it changes nothing). No headers: there may be no
// 32-bit C library development files on this machine; the calls resolve in
// the C library of the process it is loaded into.
using size_t = __SIZE_TYPE__;

extern "C" {
void *dlsym(void *handle, const char *symbol);
int munmap(void *addr, size_t length);
int *__errno_location();
}

namespace {

constexpr int fixed_noreplace = 0x100000;  // MAP_FIXED_NOREPLACE
constexpr int eexist = 17;
void *const rtld_next = reinterpret_cast<void *>(-1L);
void *const map_failed = reinterpret_cast<void *>(-1L);

template <typename Offset>
void *map(const char *name, void *addr, size_t length, int prot, int flags, int fd, Offset offset) {
  using Mmap = void *(void *, size_t, int, int, int, Offset);
  static Mmap *next;  // set on the first call; a race sets the same value
  if (!next) next = reinterpret_cast<Mmap *>(dlsym(rtld_next, name));
  void *placed = next(addr, length, prot, flags, fd, offset);
  if ((flags & fixed_noreplace) && placed != map_failed && placed != addr) {
    munmap(placed, length);
    *__errno_location() = eexist;
    return map_failed;
  }
  return placed;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void *mmap(void *addr, size_t length, int prot, int flags, int fd, long offset) {
  return map("mmap", addr, length, prot, flags, fd, offset);
}
__attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags, int fd,
                                                    long long offset) {
  return map("mmap64", addr, length, prot, flags, fd, offset);
}
}
