# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model) and runs the resulting .exe files through Wine, so ctest and gtest
# discovery work from Linux.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw.cmake
#
# scripts/windows-test.sh does this, plus the cross-built GoogleTest and the
# Wine set-up the tests need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Only the cross sysroot (and whatever the caller adds to CMAKE_FIND_ROOT_PATH,
# such as the cross-built GoogleTest) may provide headers and libraries; the
# host's /usr/include must never leak in.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static executables: Wine then looks up no libstdc++/libgcc/winpthread
# DLL next to each test program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(WINE_EXECUTABLE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE_EXECUTABLE}")

# Test lists are read when ctest runs (one Wine start per test executable),
# not at build time, when Wine may not be running yet.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Wine maps the Linux root to drive Z:. Absolute paths compiled into the test
# programs (fixtures, helper executables) get this prefix so they still name
# the same files when a test has changed to a directory on another drive.
set(LEDGER_HOST_PATH_PREFIX "Z:")
