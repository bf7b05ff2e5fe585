# Cross build for Windows (i686) with Debian's mingw-w64.
#
# The win32 thread model is used throughout: the library owns no threads, and this model links
# no winpthread DLL. libgcc and libstdc++ are linked statically, so SVsound.dll and the programs
# need nothing beyond the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(SVS_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${SVS_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${SVS_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${SVS_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SVS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic, never the x87 stack: its 80-bit intermediates would change results.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
