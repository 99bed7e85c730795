// The fast render's threads and clock in the browser and under Node.
//
// WebAssembly has no threads of its own: the script (web/song.js) starts a
// pool of workers, each of which instantiates this same module on the same
// shared memory, moves its stack pointer to a stack of its own
// (thread_stack) and calls thread_worker, which never returns: it sleeps on
// its mailbox in memory until thread_start posts a task there. The script
// tells the module the pool's size (thread_pool) before the render.
//
// Without a pool (a page that is not cross-origin isolated gets no shared
// memory) thread_count() is 1 and the render never asks for a thread; should
// it, thread_start says no and the render does the work itself.
//
// Waiting (memory.atomic.wait32) is not allowed on a browser's main thread,
// so the render, which joins its threads, runs in a worker too.
#include <atomic>

#include "threads.h"

extern "C" {
// The host's monotonic clock in milliseconds (performance.now()).
__attribute__((import_module("env"), import_name("performance_now"))) double performance_now();
// The render's progress: `done` of `whole` units of its work. The script
// posts it from the render's worker to the page; elsewhere it does nothing.
__attribute__((import_module("env"), import_name("render_progress"))) void render_progress(int32_t done,
                                                                                          int32_t whole);
}

namespace {

// Workers a pool may have: the render never runs more than eight threads
// at once for the song (fast.cpp's tablethreads), its own among them;
// only the conversion of a song too long for its chunks would take more.
constexpr int32_t poolcap = 7;

// Stack of each thread the script starts: the render's and the workers'.
// The tone tables' kernels keep a few KiB of terms on it; the rest is small.
constexpr int32_t stackbytes = 256 * 1024;
alignas(16) unsigned char stacks[poolcap + 1][stackbytes];

// A worker's mailbox: its state, and the task posted.
enum : int32_t { idle, claimed, posted, finished };
struct mailbox {
    std::atomic<int32_t> state;
    void (*run)(void *);
    void *arg;
};
mailbox boxes[poolcap];
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));

std::atomic<int32_t> poolsize{0};
std::atomic<int32_t> progressdone{0};  // units of the render's work done
std::atomic<int32_t> tasksrun{0};  // tasks the workers have run, for reports

int32_t *word(std::atomic<int32_t> *a)
{
    return reinterpret_cast<int32_t *>(a);
}

// Sleeps while *a holds `seen`; returns what it holds then.
int32_t waitchange(std::atomic<int32_t> *a, int32_t seen)
{
    __builtin_wasm_memory_atomic_wait32(word(a), seen, -1);
    return a->load();
}

void wake(std::atomic<int32_t> *a)
{
    __builtin_wasm_memory_atomic_notify(word(a), 1);
}

}  // namespace

extern "C" {

// The pool's size, set by the script once its workers run thread_worker.
__attribute__((export_name("thread_pool"))) void thread_pool(int32_t workers)
{
    poolsize.store(workers < 0 ? 0 : workers > poolcap ? poolcap : workers);
}

// The most workers a pool may have.
__attribute__((export_name("thread_pool_cap"))) int32_t thread_pool_cap()
{
    return poolcap;
}

// The top of the stack of thread k: 0 for the render's, 1 to poolcap for
// the workers'. Stacks grow down.
__attribute__((export_name("thread_stack"))) uintptr_t thread_stack(int32_t k)
{
    if (k < 0 || k > poolcap)
        return 0;
    return reinterpret_cast<uintptr_t>(stacks[k] + stackbytes);
}

// Tasks the pool's workers have run so far.
__attribute__((export_name("thread_tasks"))) int32_t thread_tasks()
{
    return tasksrun.load();
}

// Worker k's loop (k from 1): runs each task posted to its mailbox.
__attribute__((export_name("thread_worker"))) void thread_worker(int32_t k)
{
    if (k < 1 || k > poolcap)
        return;
    mailbox &box = boxes[k - 1];
    for (;;) {
        int32_t s = box.state.load();
        while (s != posted)
            s = waitchange(&box.state, s);
        box.run(box.arg);
        tasksrun.fetch_add(1);
        box.state.store(finished);
        wake(&box.state);
    }
}

}  // extern "C"

bool thread_start(workerthread *t, void (*run)(void *), void *arg)
{
    t->run = run;
    t->arg = arg;
    const int32_t n = poolsize.load();
    for (int32_t k = 0; k < n; ++k) {
        int32_t free = idle;
        if (boxes[k].state.compare_exchange_strong(free, claimed)) {
            boxes[k].run = run;
            boxes[k].arg = arg;
            boxes[k].state.store(posted);
            wake(&boxes[k].state);
            t->handle = &boxes[k];
            return true;
        }
    }
    return false;
}

void thread_join(workerthread *t)
{
    mailbox *box = static_cast<mailbox *>(t->handle);
    int32_t s = box->state.load();
    while (s != finished)
        s = waitchange(&box->state, s);
    box->state.store(idle);
}

int32_t thread_count()
{
    return poolsize.load() + 1;
}

double thread_clock()
{
    return performance_now() * 1e-3;
}

void thread_progress_reset()
{
    progressdone.store(0);
    render_progress(0, thread_progress_whole);
}

void thread_progress(int32_t units)
{
    const int32_t done = progressdone.fetch_add(units) + units;
    render_progress(done < thread_progress_whole ? done : thread_progress_whole, thread_progress_whole);
}
