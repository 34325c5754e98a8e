# Cross-compile for 32-bit Windows with MinGW-w64, for the client's 32-bit
# installations: a process loads only libraries of its own kind, so the tool
# must match the client's libraries.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
