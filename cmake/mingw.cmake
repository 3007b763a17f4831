# Cross-build for Windows with Debian's mingw-w64 (posix thread model). The width's own
# toolchain file (mingw-i686.cmake, mingw-x86_64.cmake) names the processor first.
set(CMAKE_SYSTEM_NAME Windows)
set(lusys_mingw_triple ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${lusys_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${lusys_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${lusys_mingw_triple}-windres)
# Packages, libraries and headers come from the mingw tree, or from a prefix the caller
# names in CMAKE_PREFIX_PATH (an installed lusys, for one).
set(CMAKE_FIND_ROOT_PATH /usr/${lusys_mingw_triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
