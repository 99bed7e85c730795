// Entry point of the Windows show. It reads none of its arguments; its exit
// status is the show's: 0 after a normal end, 1 after a failed start.
//
// The show is its own entry point: the tool chain's start-up code (command
// line, environment, constructors of globals, none of which the show has or
// reads) is not linked. The system DLLs initialise themselves; exit() of the
// system's C library ends the process after flushing its streams. Windows
// enters a program with the stack aligned to 4 bytes only, so the entry
// realigns it for the vector code below.
#include <stdlib.h>

#include "intro.h"

extern "C" __attribute__((force_align_arg_pointer)) void introentry() { exit(intro_main()); }
