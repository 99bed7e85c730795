// swapinterval: the swap interval the Windows backend (host/platform_win32.cpp,
// linked in) asks for when it opens the show's window. It needs a display.
//   offered: the driver's wglSwapIntervalEXT is asked for by name once the
//            window's context is current and called with 1, exactly once;
//            the driver's wglGetSwapIntervalEXT then reads 1.
//   missing: a driver without the entry point: window_init still succeeds
//            and nothing is called in its place.
// Prints one line per case; exits 0 when all pass, 1 otherwise, and 77 when
// the driver offers no swap control at all (the first case cannot run).
//
// The driver is seen from inside: the program's own import slot of
// wglGetProcAddress, through which the backend asks for entry points, is
// pointed at a stand-in that notes the request and hands out a recording
// stand-in for wglSwapIntervalEXT (or nothing, in the second case).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform.h"

typedef PROC(WINAPI *GetProcAddressGL)(LPCSTR);
typedef BOOL(WINAPI *SwapInterval)(int);
typedef int(WINAPI *GetSwapInterval)();

// The import slot, as the linker names it on each architecture.
#ifdef _WIN64
extern "C" GetProcAddressGL getProcSlot asm("__imp_wglGetProcAddress");
#else
extern "C" GetProcAddressGL getProcSlot asm("__imp__wglGetProcAddress@4");
#endif

namespace {

GetProcAddressGL realGetProc;
bool offer;             // whether the stand-in hands out wglSwapIntervalEXT
int asked;              // times wglSwapIntervalEXT was asked for
int askedWithoutContext;  // of them, while no context was current
int calls;              // times the stand-in was called
int lastInterval = -1;  // its last argument
BOOL lastAnswer;        // the driver's answer to it

BOOL WINAPI swap_interval_standin(int interval) {
  calls++;
  lastInterval = interval;
  PROC driver = realGetProc("wglSwapIntervalEXT");
  lastAnswer = reinterpret_cast<SwapInterval>(reinterpret_cast<void *>(driver))(interval);
  return lastAnswer;
}

PROC WINAPI get_proc_standin(LPCSTR name) {
  if (std::strcmp(name, "wglSwapIntervalEXT") != 0) return realGetProc(name);
  asked++;
  if (!wglGetCurrentContext()) askedWithoutContext++;
  if (!offer || !realGetProc(name)) return nullptr;
  return reinterpret_cast<PROC>(reinterpret_cast<void *>(swap_interval_standin));
}

struct testcase {
  const char *name;
  bool offered;
};
const testcase cases[] = {{"offered", true}, {"missing", false}};

// The driver's own reading of the swap interval of the current context, or
// -1 when it offers none.
int driver_interval() {
  PROC get = realGetProc("wglGetSwapIntervalEXT");
  return get ? reinterpret_cast<GetSwapInterval>(reinterpret_cast<void *>(get))() : -1;
}

// Runs one case; returns 1 when it passes, 0 when it fails, 77 when the
// driver offers no swap control.
int run(const testcase &c) {
  offer = c.offered;
  asked = askedWithoutContext = calls = 0;
  lastInterval = -1;
  WindowContext context = {module_handle(), nullptr, nullptr, nullptr, 0, "zw_"};
  if (!window_init(&context)) {
    window_end(&context);
    std::printf("FAIL %s: window_init failed\n", c.name);
    return 0;
  }
  // The driver, asked directly with the context current.
  const bool driverOffers = realGetProc("wglSwapIntervalEXT") != nullptr;
  const int reading = driver_interval();
  window_end(&context);

  if (c.offered && !driverOffers) {
    std::printf("SKIP %s: this driver offers no wglSwapIntervalEXT\n", c.name);
    return 77;
  }
  if (asked != 1 || askedWithoutContext) {
    std::printf("FAIL %s: wglSwapIntervalEXT asked for %d times, %d of them without a current context\n", c.name,
                asked, askedWithoutContext);
    return 0;
  }
  if (!c.offered) {
    if (calls) {
      std::printf("FAIL %s: %d calls of an entry point that was not handed out\n", c.name, calls);
      return 0;
    }
    std::printf("ok %s: window_init succeeded without the entry point\n", c.name);
    return 1;
  }
  if (calls != 1 || lastInterval != 1) {
    std::printf("FAIL %s: wglSwapIntervalEXT called %d times, last with %d, expected once with 1 (reads %d)\n",
                c.name, calls, lastInterval, reading);
    return 0;
  }
  if (!lastAnswer || reading != 1) {
    std::printf("FAIL %s: the driver answered %d and reads a swap interval of %d, expected 1\n", c.name,
                static_cast<int>(lastAnswer), reading);
    return 0;
  }
  std::printf("ok %s: wglSwapIntervalEXT(1) called once the context was current; the driver reads 1\n", c.name);
  return 1;
}

}  // namespace

int main() {
  HMODULE opengl = LoadLibraryA("opengl32.dll");
  realGetProc = reinterpret_cast<GetProcAddressGL>(
      reinterpret_cast<void *>(opengl ? GetProcAddress(opengl, "wglGetProcAddress") : nullptr));
  if (!realGetProc) {
    std::printf("FAIL: no wglGetProcAddress in opengl32.dll\n");
    return 1;
  }
  getProcSlot = get_proc_standin;
  int failed = 0, skipped = 0;
  for (const testcase &c : cases) {
    int result = run(c);
    if (result == 77) skipped = 1;
    else if (!result) failed = 1;
  }
  std::fflush(stdout);
  if (failed) return 1;
  return skipped ? 77 : 0;
}
