// Start-up, the last-resort handling and shut-down around the program's own run.
#pragma once

namespace rtl {

// The program's run; it returns the exit status.
using ProgramRun = int (*)();

// Starts the run-time support, runs the program and shuts down again; returns
// the process's exit status. A failure that escapes the program gets the
// last-resort report on standard error and status 1; a failure while starting
// up gets the run-time error notice and status 217.
int RunProgram(ProgramRun run);

}  // namespace rtl
