# Cross-building the Windows launcher on Debian with MinGW-w64 (x86_64, posix threads: the win32-threads
# compiler has no std::mutex or std::thread).
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The libraries the launcher needs that Debian ships only for Linux (libzip, GoogleTest) are built into
# the build tree by scripts/build-windows-deps.sh and found under MRF_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MRF_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MRF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MRF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MRF_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MRF_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MRF_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MRF_WINDOWS_DEPS)
  set(MRF_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps)
endif()
# Try-compiles run in other folders: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MRF_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${MRF_MINGW_TRIPLE} ${MRF_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of the build run under Wine (gtest discovery, tests).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The runtime (libgcc, libstdc++, winpthread) is linked in, so the executable needs no DLLs beside it.
#
# GCC 12's libstdc++.a and C++23 disagree about std::type_info::operator==: from C++23 on the headers
# define it inline (and so emit it in every object that compares types), while the archive's tinfo.o
# defines the same symbol strongly; the PE linker then sees it twice. The inline one and the archive's
# do the same comparison, so the build links against a copy of the archive in which that one symbol is
# weak (CMakeLists.txt makes the copy, MRF_MINGW_LIBSTDCXX_DIR, once per build tree).
set(MRF_MINGW_TYPEINFO_EQ _ZNKSt9type_infoeqERKS_)
