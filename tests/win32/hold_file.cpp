// Holds a file open, as another program would, until its standard input ends:
// for reading and writing and shared with nobody, or with the access and the
// sharing given (access_letters.h). Prints "held" once the file is open.
// Usage: hold_file PATH [ACCESS SHARING]
#include <windows.h>

#include <cstdio>

#include "access_letters.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 4) return 2;
  const DWORD access = argc == 4 ? AccessOf(argv[2]) : GENERIC_READ | GENERIC_WRITE;
  const DWORD sharing = argc == 4 ? SharingOf(argv[3]) : 0;
  HANDLE file =
      CreateFileW(argv[1], access, sharing, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(file);
  return 0;
}
