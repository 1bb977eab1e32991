# Cross build of the Windows binaries with clang for the MinGW-w64 target: lld links, the
# MinGW-w64 headers and import libraries and the posix-thread MinGW gcc's libstdc++ and runtime
# libraries are used as they are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(VELMORA_MINGW_GCC_LIBRARIES /usr/lib/gcc/${MINGW_PREFIX}/12-posix)

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER  ${MINGW_PREFIX}-windres)
set(VELMORA_WIDL       ${MINGW_PREFIX}-widl)

# The sysroot keeps the host's /usr/include out of the search path.
set(CMAKE_SYSROOT /usr/${MINGW_PREFIX})
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${VELMORA_MINGW_GCC_LIBRARIES}/include/c++ -isystem ${VELMORA_MINGW_GCC_LIBRARIES}/include/c++/${MINGW_PREFIX}")
# The posix-thread libstdc++ needs winpthread, which the clang driver does not add by itself;
# lld resolves archives in any order, so naming it with the linker flags is enough.
foreach(Kind EXE SHARED MODULE)
    set(CMAKE_${Kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${VELMORA_MINGW_GCC_LIBRARIES} -lwinpthread")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-exec.sh)
