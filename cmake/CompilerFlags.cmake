# The one place for compiler-specific flags of the project.
option(VELMORA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (CI turns this on)" OFF)
add_library(velmora_flags INTERFACE)
target_compile_features(velmora_flags INTERFACE cxx_std_20)
target_compile_definitions(velmora_flags INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A00000B)

if(MSVC)
    # The static runtime (/MT) for everything, the two deliverables first: VCRUNTIME140 and
    # MSVCP140 are not known DLLs, so they would be looked for in the program's or the media
    # source's folder first, and the frame server would need the redistributable installed.
    # Everything linked with them (the tests, GoogleTest) uses the same runtime.
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    target_compile_options(velmora_flags INTERFACE /W4 /permissive- /EHsc /utf-8
        # Platform callbacks and COM methods keep parameters they do not use.
        /wd4100)
    if(VELMORA_WARNINGS_AS_ERRORS)
        target_compile_options(velmora_flags INTERFACE /WX)
        target_link_options(velmora_flags INTERFACE /WX)
    endif()
else()
    target_compile_options(velmora_flags INTERFACE
        -Wall -Wextra
        # COM interfaces are declared with non-virtual destructors by the platform headers.
        -Wno-non-virtual-dtor
        # Platform callbacks and COM methods keep parameters they do not use.
        -Wno-unused-parameter
        # GetProcAddress results are cast to their real function types.
        -Wno-cast-function-type
        # Source paths in trace lines are recorded relative to the source tree.
        -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
    if(VELMORA_WARNINGS_AS_ERRORS)
        target_compile_options(velmora_flags INTERFACE -Werror)
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Which lock guards what (the annotations of Compiler.h) is checked at compile time;
        # under -Werror a finding is an error like any other warning.
        target_compile_options(velmora_flags INTERFACE -Wthread-safety)
        # A name that hides another (a local, a parameter, a member or a global) is an error in
        # the MSVC build at /W4 /WX (C4456-C4459); clang's nearest set catches it here.
        target_compile_options(velmora_flags INTERFACE -Wshadow-all)
    endif()
    if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # gcc cannot align the Windows x64 stack to 32 bytes, yet spills AVX registers to it with
        # aligned moves, which fault on an unaligned slot: let the assembler encode every aligned
        # vector move as an unaligned one (no cost on aligned data). The AVX2 conversion needs it.
        target_compile_options(velmora_flags INTERFACE -Wa,-muse-unaligned-vector-move)
    endif()
    # No MinGW runtime DLLs exist on a Windows (or Wine) machine: link them in.
    target_link_options(velmora_flags INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# Plain C programs (the examples): the C standard and the same warnings, without the C++ settings.
add_library(velmora_c_flags INTERFACE)
target_compile_definitions(velmora_c_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
if(MSVC)
    target_compile_options(velmora_c_flags INTERFACE /W4 /utf-8)
    if(VELMORA_WARNINGS_AS_ERRORS)
        target_compile_options(velmora_c_flags INTERFACE /WX)
    endif()
else()
    target_compile_options(velmora_c_flags INTERFACE -Wall -Wextra -Wpedantic)
    if(VELMORA_WARNINGS_AS_ERRORS)
        target_compile_options(velmora_c_flags INTERFACE -Werror)
    endif()
    target_link_options(velmora_c_flags INTERFACE -static -static-libgcc -municode)
endif()
