# The "GitLog" version value: revision, branch line and commit date, from git at configure time.
find_package(Git QUIET)
set(VELMORA_GIT_REVISION "unknown")
set(VELMORA_GIT_BRANCH "unknown")
set(VELMORA_GIT_DATE "unknown")
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE Revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE RevisionResult)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE Branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ci
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE CommitDate OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(RevisionResult EQUAL 0 AND Revision)
        set(VELMORA_GIT_REVISION "${Revision}")
        set(VELMORA_GIT_BRANCH "${Branch}")
        set(VELMORA_GIT_DATE "${CommitDate}")
    endif()
endif()
# Resource scripts take the three lines as one string with "\n" escapes.
set(VELMORA_GIT_LOG "${VELMORA_GIT_REVISION}\\n${VELMORA_GIT_BRANCH}\\n${VELMORA_GIT_DATE}")
set(VELMORA_CONFIGURATION "Release")
