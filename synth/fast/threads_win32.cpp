// The fast render's threads and clock on Windows, from the system itself.
#include <windows.h>

#include "threads.h"

// CreateThread's entry: reads run and arg from the record thread_start filled before creating the
// thread.
static DWORD WINAPI trampoline(LPVOID t)
{
    const workerthread *w = static_cast<workerthread *>(t);
    w->run(w->arg);
    return 0;
}

bool thread_start(workerthread *t, void (*run)(void *), void *arg)
{
    t->run = run;
    t->arg = arg;
    // A null handle means no thread was started, which thread_start reports as false.
    t->handle = CreateThread(nullptr, 0, trampoline, t, 0, nullptr);
    return t->handle != nullptr;
}

void thread_join(workerthread *t)
{
    // Waits without a time limit, then releases the handle, so each started thread is joined once.
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
}

int32_t thread_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // At least 1 is returned, so callers always get one thread to work on.
    return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
}

double thread_clock()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Counter ticks divided by ticks per second give seconds.
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}
