# The Windows test programs for the shipped 32-bit build. Unlike the program
# they use the posix thread model, which GoogleTest needs (std::mutex); they
# run under the 32-bit Wine of scripts/wine-rig/with-wine32.
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Runs a command in a 32-bit Wine environment of its own.
set(QUELLIS_WITH_WINE ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-rig/with-wine32)
