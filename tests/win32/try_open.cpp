// Opens a file for reading, or with the access given (access_letters.h), and
// allows every other opener, as a tolerant program would; prints "opened", or
// the system's error code when the open fails.
// Usage: try_open PATH [ACCESS]
#include <windows.h>

#include <cstdio>

#include "access_letters.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  HANDLE file = CreateFileW(argv[1], argc == 3 ? AccessOf(argv[2]) : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::puts("opened");
  CloseHandle(file);
  return 0;
}
