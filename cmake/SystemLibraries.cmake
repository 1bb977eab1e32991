# Platform libraries that the two deliverables load from the system folder only. Imported the
# usual way, the loader would look for them in the program's own folder first (for the media
# source DLL, loaded with the altered search path, in the DLL's folder), and a DLL of the same
# name planted there would run inside the camera host or the frame server. A target whose
# property VELMORA_SYSTEM32_ONLY is ON gets them delay-loaded: the host's entry point restricts
# the DLL search to the system folder before the first call loads them; the media source DLL
# loads them from the system folder itself before its first class object is made. Every other
# target (the tests, the benchmark) imports them as usual. Link velmora_system_<name> in place
# of <name>.
#
# MinGW: delay-import libraries made by dlltool from cmake/delayload/<name>.def (the functions
# the deliverables may call; a missing one shows as a link error). MSVC: /DELAYLOAD with delayimp.
# GNU dlltool also for the clang build: llvm-dlltool of Debian 12 makes no delay-import library.
if(NOT MSVC)
    find_program(VELMORA_DLLTOOL NAMES x86_64-w64-mingw32-dlltool ${CMAKE_DLLTOOL} dlltool REQUIRED)
endif()
set(VELMORA_SYSTEM_LIBRARIES dbghelp dxgi version mfplat d2d1 dwrite mfsensorgroup)
set(VELMORA_DELAY_LOAD_ON "$<BOOL:$<TARGET_PROPERTY:VELMORA_SYSTEM32_ONLY>>")
set(VELMORA_DELAY_IMPORT_LIBRARIES)
foreach(Name IN LISTS VELMORA_SYSTEM_LIBRARIES)
    add_library(velmora_system_${Name} INTERFACE)
    if(MSVC)
        # By the import library's file name: mfsensorgroup is also the test tree's stand-in target.
        target_link_libraries(velmora_system_${Name} INTERFACE ${Name}.lib $<${VELMORA_DELAY_LOAD_ON}:delayimp>)
        target_link_options(velmora_system_${Name} INTERFACE $<${VELMORA_DELAY_LOAD_ON}:/DELAYLOAD:${Name}.dll>)
    else()
        set(Definition ${CMAKE_CURRENT_LIST_DIR}/delayload/${Name}.def)
        set(Library ${CMAKE_BINARY_DIR}/delayload/lib${Name}_delay.a)
        add_custom_command(OUTPUT ${Library}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delayload
            COMMAND ${VELMORA_DLLTOOL} --input-def ${Definition} --dllname ${Name}.dll --output-delaylib ${Library}
            DEPENDS ${Definition}
            VERBATIM)
        list(APPEND VELMORA_DELAY_IMPORT_LIBRARIES ${Library})
        target_link_libraries(velmora_system_${Name} INTERFACE $<IF:${VELMORA_DELAY_LOAD_ON},${Library},-l${Name}>)
    endif()
endforeach()
# Targets with VELMORA_SYSTEM32_ONLY depend on this, so the delay-import libraries exist first.
add_custom_target(velmora_delay_import_libraries DEPENDS ${VELMORA_DELAY_IMPORT_LIBRARIES})
