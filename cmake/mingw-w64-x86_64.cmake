# Windows programs from Linux: Debian's MinGW-w64 cross compiler, its posix flavour (std::thread
# and std::mutex), linked statically against its C++ and thread runtimes so that the programs
# need no DLL but the system's. Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
find_program(ORBENTIX_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(ORBENTIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORBENTIX_WINE64})
endif()
