// Starts a program whose standard-output handle is null, the way a service or a
// detached build agent may start it, and exits with the program's exit code.
// Usage: run_without_output PROGRAM
#include <windows.h>

#include "start_and_wait.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  STARTUPINFOW startup = WithStandardHandles();
  startup.hStdOutput = nullptr;
  return StartAndWait(argv[1], startup);
}
