// slow_first_finish.so: preloaded into the Linux show by show_test.sh
// (LD_PRELOAD), it makes the process's first glFinish wait as many seconds
// as INTRO_TEST_FIRST_FINISH_SECONDS says before it finishes the drawing.
// That stands for a renderer that compiles the programs at their first
// draw on a busy machine, made slower than any is, so that a show which
// let its music run during that draw would lose the opening for certain.
// Every later call, and every call without the variable, finishes at once.
// Once it has waited it says so on stderr, with the time the drawing was
// finished on the monotonic clock (the show's clock_seconds).
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" void glFinish() {
  using Finish = void (*)();
  static Finish finish = reinterpret_cast<Finish>(dlsym(RTLD_NEXT, "glFinish"));
  static int calls;
  if (calls++ == 0) {
    const char *text = std::getenv("INTRO_TEST_FIRST_FINISH_SECONDS");
    double seconds = text ? std::atof(text) : 0;
    if (seconds > 0) {
      timespec wait = {static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
      while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
      }
      if (finish) finish();
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::fprintf(stderr, "slow_first_finish: waited %g s, finished at %.6f\n", seconds,
                   static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec));
      return;
    }
  }
  if (finish) finish();
}
