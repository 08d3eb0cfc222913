# Cross build for 64-bit Windows with Debian's mingw-w64 compilers, the posix-threads flavour (its
# libstdc++ has std::thread, std::mutex and std::condition_variable through winpthreads).
#
# Libraries for the target live in one prefix, QUILLFEN_WINDOWS_DEPS (scripts/build-windows.sh
# builds it from Debian's sources and headers); nothing of the build machine's own /usr is searched,
# so a library that exists only for Linux fails to configure instead of linking the wrong thing.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(QF_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QF_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QF_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QF_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile re-reads this file in a fresh project: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLFEN_WINDOWS_DEPS)
if(NOT QUILLFEN_WINDOWS_DEPS AND DEFINED ENV{QUILLFEN_WINDOWS_DEPS})
  set(QUILLFEN_WINDOWS_DEPS $ENV{QUILLFEN_WINDOWS_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QF_MINGW_TRIPLE} ${QUILLFEN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target prefix only.
if(QUILLFEN_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${QUILLFEN_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# A self-contained executable: the compiler's runtime (libgcc, libstdc++, winpthreads) is linked in,
# so the program needs no DLL beside it but the system's own and the WebView2 loader.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine on the build machine; gtest lists a program's tests when CTest runs
# it, so building needs no Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
