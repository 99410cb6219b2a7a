// The 32-bit x86 Windows program's calls into system DLLs, each recorded while it
// lasts, so that a fault that system code leaves unhandled can be raised from the
// program's call. Part of the Win32 platform, built for the 32-bit program only.
#pragma once

#include <windows.h>

namespace platform {

// Whether the program's thread is inside a recorded call into system code.
bool InSystemCall();

// Makes the context go on at `resume` as if the program's innermost recorded call
// into system code had called it, with the registers that the program keeps
// across calls as they were at that call; the frames of the system code, and any
// calls they made, are left behind. Returns the head of the chain of SEH frames
// at that call, for `resume` to restore.
void* ResumeAtSystemCall(CONTEXT& context, void (*resume)());

}  // namespace platform
