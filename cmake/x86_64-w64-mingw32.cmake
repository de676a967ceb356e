# The 64-bit twin of the shipped program, which the tests run under Wine here:
# built as the shipped one is, with the win32 thread model, so that only the
# bitness differs (the posix model's runtime, for one, cannot throw while
# memory stays short). Its test programs: x86_64-w64-mingw32-tests.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(QUELLIS_MANIFEST_ARCH amd64)
# Windows XP x64 is 5.2, the oldest 64-bit Windows.
set(QUELLIS_SUBSYSTEM_VERSION 5.02)
set(QUELLIS_OS_MINOR 2)
# Addresses anywhere in the 64-bit space (only PE32+ images have this flag).
set(QUELLIS_PE_LINK_OPTIONS -Wl,--high-entropy-va)
