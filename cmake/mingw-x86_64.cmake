# 64-bit x64 Windows: the same Win32 code, which runs under Wine on this machine.
set(MINGW_TARGET x86_64)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
