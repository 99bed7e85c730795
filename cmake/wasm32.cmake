# Cross build for the browser: clang's wasm32 target with lld, wasi-libc and
# libc++ (Debian's clang-14, lld-14, wasi-libc and libc++-14-dev-wasm32).
# Programs come out as WebAssembly modules (.wasm) without an entry point,
# whose exports the page's script calls. Every module uses 128-bit SIMD and
# shared memory (atomics and bulk memory), so that Web Workers can run it on
# the same memory.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_C .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(wasm_features "-msimd128 -matomics -mbulk-memory -mmutable-globals")
set(CMAKE_C_FLAGS_INIT "${wasm_features}")
set(CMAKE_CXX_FLAGS_INIT "${wasm_features} -fno-exceptions")
# The module is what lld writes: clang would run binaryen's wasm-opt over it
# when one is installed and the link line has an optimisation level, and
# the module it gave broke the workers' calls through the function table
# (null function). -O0 comes last on the link line, after the build type's
# level, and only says that; nothing is compiled there.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles -Wl,--no-entry -Wl,--shared-memory -Wl,--import-memory -O0")
# A module's link ends by taking the linker's zeroing of the static storage
# out of its start function (drop_bss_fill.mjs says why): the scripts give
# every module a new memory, which is zero already, and the fill would make
# all of the static storage resident. The paths are quoted: a source tree
# may lie under a folder whose name has a space.
find_program(INTRO_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> && \"${INTRO_NODE}\" \"${CMAKE_CURRENT_LIST_DIR}/drop_bss_fill.mjs\" <TARGET>")
