// threads.h - the system's own threads and clock, for the fast render.
//
//   workerthread t;
//   if (thread_start(&t, run, arg)) { ...; thread_join(&t); }
//   int32_t n = thread_count();     // processors this process may use
//   double s = thread_clock();      // seconds of a monotonic clock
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
