// Prints what a Windows program says of itself, one "name=value" line each: the
// strings and the fixed version of its version resource, then its manifest.
// Usage: show_version PROGRAM
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
  // The values queried below point into this buffer, so it has to outlive them.
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) return 1;
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"ProductName",
                              L"OriginalFilename", L"FileDescription"}) {
    // Strings are looked up only in the table under this one language and code-page key; a name
    // missing there prints no line.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
      std::printf("%ls=%ls\n", name, value);
    }
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("FixedFileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  }
  // Loaded as data, so the program's code does not run and its resources can be read whatever its
  // architecture.
  HMODULE program = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (manifest == nullptr) return 1;
  const void* text = LockResource(LoadResource(program, manifest));
  // The resource carries no terminating null to rely on, so its length comes from SizeofResource.
  std::fwrite(text, 1, SizeofResource(program, manifest), stdout);
  return 0;
}
