# Cross build for Windows (i686) with Debian's mingw-w64.
#
# The posix thread model (the C++ threads GoogleTest needs); every library of the compiler -
# libgcc, libstdc++ and winpthread - is linked statically, so SVsound.dll and the programs need
# nothing beyond the system's own DLLs (the Windows tests check the DLL's import table).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(SVS_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${SVS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SVS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SVS_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SVS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic, never the x87 stack: its 80-bit intermediates would change results.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
