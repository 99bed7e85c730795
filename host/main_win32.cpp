// Entry point of the Windows show. It reads none of its arguments; its exit
// status is the show's: 0 after a normal end, 1 after a failed start.
//
// The process starts at introentry, not in the tool chain's start-up code
// (command line, environment, constructors of globals: the show has or
// reads none of them), which is not linked. introentry stands in for it:
// it calls WinMain and ends the process with exit() of the system's C
// library, which flushes its streams; the system DLLs initialise
// themselves. Windows enters a program with the stack aligned to 4 bytes
// only, so the entry realigns it for the vector code below.
#include <windows.h>

#include <stdlib.h>

#include "intro.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return intro_main(); }

extern "C" __attribute__((force_align_arg_pointer)) void introentry()
{
    exit(WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT));
}
