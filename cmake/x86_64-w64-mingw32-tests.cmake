# The Windows test programs of the x86_64 twin. Unlike the program they use
# the posix thread model, which GoogleTest needs (std::mutex); they run under
# the host's Wine (or Wine 10: scripts/wine-rig/with-wine).
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-w64-mingw32.cmake)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Runs a command in a Wine environment of its own.
set(QUELLIS_WITH_WINE ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-rig/with-wine)
