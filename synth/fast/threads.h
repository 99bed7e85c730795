// threads.h - the system's own threads and clock, for the fast render.
//
//   workerthread t;
//   if (thread_start(&t, run, arg)) { ...; thread_join(&t); }
//   int32_t n = thread_count();     // processors this process may use
//   double s = thread_clock();      // seconds of a monotonic clock
//   thread_progress(units);         // work done, for the browser's progress bar
//
// One backend per system (threads_posix.cpp, threads_win32.cpp), so that
// the Windows show starts its workers without the C++ run-time library.
#pragma once
#include <cstdint>

// A started thread; the record must live until thread_join.
struct workerthread {
    void *handle;
    void (*run)(void *);
    void *arg;
};

// Starts run(arg) on a thread of its own; false when none can be started.
bool thread_start(workerthread *t, void (*run)(void *), void *arg);
// Waits for the thread to end and releases it.
void thread_join(workerthread *t);
int32_t thread_count();
double thread_clock();

// The render's progress, for a page's progress bar: thread_progress(n) adds
// n units to the work done, of thread_progress_whole units in all, from any
// thread; thread_progress_reset() starts again from none. Reported only in
// the browser (threads_web.cpp, to the script); elsewhere the calls are
// empty and cost nothing.
constexpr int32_t thread_progress_whole = 1 << 20;
#if defined(__wasm__)
void thread_progress_reset();
void thread_progress(int32_t units);
#else
inline void thread_progress_reset() {}
inline void thread_progress(int32_t) {}
#endif
