// storage_web.cpp - where a WebAssembly module keeps the straight render's
// dry mix and reverb output (mixbuf and revbuf, 294 MB): past the end of its
// static data and stack (the linker's __heap_base), in memory the module
// does not start with. The fast render only takes their addresses, so the
// page's memory stays the size of what it uses; a module that runs the
// straight render grows its memory to reach them first (straightroom).
//
// A memory grown by memory.grow is zero, as the areas must start.
#include <cstddef>

#include "storage.h"

// The two areas, one after the other, from the first byte past the stack
// (16-byte aligned, as the stack is).
extern "C" double pastdata[2][2 * mixframes] __asm__("__heap_base");

namespace {

constexpr size_t pagebytes = 65536;

}  // namespace

constinit double (&mixbuf)[2 * mixframes] = pastdata[0];
constinit double (&revbuf)[2 * mixframes] = pastdata[1];

bool straightroom()
{
    const size_t end = reinterpret_cast<size_t>(&pastdata[2]);
    const size_t need = (end + pagebytes - 1) / pagebytes;
    const size_t have = __builtin_wasm_memory_size(0);
    return need <= have || __builtin_wasm_memory_grow(0, need - have) != static_cast<size_t>(-1);
}
