// The fast render's threads and clock on POSIX systems.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "threads.h"

// Adapts the pthread entry signature to the record's run(arg); t is the record thread_start
// filled, read only after creation.
static void *trampoline(void *t)
{
    const workerthread *w = static_cast<workerthread *>(t);
    w->run(w->arg);
    return nullptr;
}

bool thread_start(workerthread *t, void (*run)(void *), void *arg)
{
    // The thread id is kept in the untyped handle by a cast; this stops the build where pthread_t
    // would not fit.
    static_assert(sizeof(pthread_t) <= sizeof(void *));
    t->run = run;
    t->arg = arg;
    pthread_t id;
    // run and arg are stored first, since the new thread may read the record at once.
    if (pthread_create(&id, nullptr, trampoline, t) != 0)
        return false;
    t->handle = reinterpret_cast<void *>(id);
    return true;
}

void thread_join(workerthread *t)
{
    pthread_join(reinterpret_cast<pthread_t>(t->handle), nullptr);
}

int32_t thread_count()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; one processor is assumed then.
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

double thread_clock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}
