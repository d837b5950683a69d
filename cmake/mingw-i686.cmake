# The cross build for 32-bit Windows: mingw-w64's compilers (the -posix ones, whose C++ runtime
# has std::thread for the tests), windres for the resources, and Wine to run what is built, in a
# prefix of the build directory's own (cmake/wine-run).
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KILN_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KILN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KILN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KILN_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${KILN_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KILN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program carries its own C++ and gcc runtime, so that it needs only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests and the tools run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
