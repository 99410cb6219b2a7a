// Starts a program, its command line only its own quoted name, and waits for it.
#pragma once

#include <windows.h>

#include <string>

// A start-up record that hands the program this process's standard handles.
inline STARTUPINFOW WithStandardHandles() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  return startup;
}

// Starts the program with the standard handles given, in this process's console.
inline bool Start(const wchar_t* program, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
  std::wstring command_line = L"\"" + std::wstring(program) + L"\"";
  return CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process);
}

// The program's exit code, or 3 when it cannot be started.
inline int StartAndWait(const wchar_t* program, STARTUPINFOW& startup) {
  PROCESS_INFORMATION process{};
  if (!Start(program, startup, process)) return 3;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 4;
  GetExitCodeProcess(process.hProcess, &exit_code);
  return static_cast<int>(exit_code);
}
