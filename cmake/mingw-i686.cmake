# 32-bit x86 Windows: the tool's home platform.
set(MINGW_TARGET i686)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
