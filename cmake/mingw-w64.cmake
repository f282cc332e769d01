# SPDX-License-Identifier: Apache-2.0
# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the POSIX-thread variant, whose
# libstdc++ has std::thread and std::mutex). The libraries are looked up only in the compiler's
# own sysroot and in VELK_WINDOWS_DEPS, the prefix scripts/windows_build fills, so no Linux
# library can stand in for a Windows one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELK_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELK_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${VELK_MINGW_TRIPLET} ${VELK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: the C++ runtime and the threads library linked in, no DLLs
# beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
