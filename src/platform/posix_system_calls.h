// The system calls that the POSIX platform makes for the unit file, standard
// output and error and the clock, and the opening of a conversion, one entry
// each. The platform makes every one of them through its entry, so that a test
// can put its own answer in the place of the system's, one call at a time. Part
// of the POSIX platform.
#pragma once

#include <iconv.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace platform {

struct SystemCalls {
  // open(2) with its mode always given, so that every entry has one type.
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*readlink)(const char* path, char* target, std::size_t size);
  int (*fstat)(int descriptor, struct stat* status);
  int (*flock)(int descriptor, int operation);
  int (*ftruncate)(int descriptor, off_t length);
  ssize_t (*write)(int descriptor, const void* bytes, std::size_t count);
  int (*close)(int descriptor);
  int (*clock_gettime)(clockid_t clock, timespec* now);
  std::tm* (*localtime_r)(const std::time_t* time, std::tm* local);
  iconv_t (*iconv_open)(const char* to, const char* from);
};

// The entries in use: the C library's own, unless a test has put in others.
extern SystemCalls system_calls;

}  // namespace platform
