// The access and the sharing of an open, spelled in letters on a helper's
// command line: r reading, w writing, d deleting, a the attributes alone; "-"
// for no sharing at all.
#pragma once

#include <windows.h>

#include <cwchar>

// Access of the letters r, w, d and a.
inline DWORD AccessOf(const wchar_t* letters) {
  DWORD access = 0;
  if (std::wcschr(letters, L'r')) access |= GENERIC_READ;
  if (std::wcschr(letters, L'w')) access |= GENERIC_WRITE;
  if (std::wcschr(letters, L'd')) access |= DELETE;
  if (std::wcschr(letters, L'a')) access |= FILE_READ_ATTRIBUTES;
  return access;
}

// Sharing of the letters r, w and d.
inline DWORD SharingOf(const wchar_t* letters) {
  DWORD sharing = 0;
  if (std::wcschr(letters, L'r')) sharing |= FILE_SHARE_READ;
  if (std::wcschr(letters, L'w')) sharing |= FILE_SHARE_WRITE;
  if (std::wcschr(letters, L'd')) sharing |= FILE_SHARE_DELETE;
  return sharing;
}
