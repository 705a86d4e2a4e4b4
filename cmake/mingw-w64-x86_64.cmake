# Cross build for 64-bit Windows with Debian's mingw-w64, posix thread model. Every
# program links its runtime statically, so none needs libwinpthread beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(toolchainPrefix x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${toolchainPrefix}-gcc-posix)
find_program(CMAKE_CXX_COMPILER ${toolchainPrefix}-g++-posix)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "the posix mingw-w64 compilers are missing: "
                        "apt-get install gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix")
endif()
find_program(CMAKE_RC_COMPILER ${toolchainPrefix}-windres)
find_program(CMAKE_DLLTOOL ${toolchainPrefix}-dlltool)
if(NOT CMAKE_RC_COMPILER OR NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "windres or dlltool is missing: apt-get install binutils-mingw-w64-x86-64")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${toolchainPrefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# ctest runs the Windows programs under Wine, in a prefix kept under build/.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
