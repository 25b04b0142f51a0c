# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The posix thread model is the
# one Qt and std::thread / std::jthread work with; the unsuffixed compilers default to win32.
# An i686 build sets TREVLO_MINGW_TRIPLE=i686-w64-mingw32 and needs nothing else of ours.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TREVLO_MINGW_TRIPLE)
  set(TREVLO_MINGW_TRIPLE x86_64-w64-mingw32)
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${TREVLO_MINGW_TRIPLE}")

set(CMAKE_C_COMPILER ${TREVLO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TREVLO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TREVLO_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TREVLO_MINGW_TRIPLE})
# Tools run here; headers, libraries and packages come from the target's root only, so the
# Linux Qt in /usr is never picked up by mistake.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
