// Sets the output code page of the console alone, leaving its input code page as
// it was, then starts a program in that console and exits with its exit code.
// Usage: set_output_code_page CODE_PAGE PROGRAM
#include <windows.h>

#include <cwchar>

#include "start_and_wait.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  if (!SetConsoleOutputCP(static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10)))) return 3;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return StartAndWait(argv[2], startup);
}
