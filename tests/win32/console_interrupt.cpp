// Starts a program in a console of its own, with this process's standard
// handles, and once its own standard input ends presses Ctrl-C in that console
// (GenerateConsoleCtrlEvent), as a user at the console would. Exits with the
// program's exit code, or 124 when the program is still running 30 seconds
// after the event (it is then ended), or 5 when the event cannot be sent.
// Usage: console_interrupt PROGRAM
#include <windows.h>

#include <cstdio>

#include "start_and_wait.h"

namespace {

// This process stays to see the program end. A handler, unlike ignoring Ctrl-C,
// is not inherited: the program meets the event with the system's defaults.
BOOL WINAPI Outlast(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  STARTUPINFOW startup = WithStandardHandles();
  // Wine gives a program started from a Unix shell no console that the event
  // can reach: a new one can.
  FreeConsole();
  if (!AllocConsole() || !SetConsoleCtrlHandler(Outlast, TRUE)) return 3;
  PROCESS_INFORMATION process{};
  if (!Start(argv[1], startup, process)) return 3;
  while (std::getchar() != EOF) {
  }
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 5;
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 124);
    return 124;
  }
  DWORD exit_code = 4;
  GetExitCodeProcess(process.hProcess, &exit_code);
  return static_cast<int>(exit_code);
}
