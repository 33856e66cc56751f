# Cross build of the PC tools for 64-bit Windows with Debian's MinGW-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CANUP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CANUP_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${CANUP_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${CANUP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CANUP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static (libgcc, libstdc++, winpthread), so the .exe needs only
# the DLLs every Windows installation has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CANUP_PLATFORM "windows" CACHE STRING "host, arm or windows" FORCE)
