# Read by cpack as it packs the zip. Its times are SOURCE_DATE_EPOCH: the environment's, else the last
# commit's, else CPACK_SWAPDEMO_EPOCH_FALLBACK outside a git checkout; in UTC, as zip times are local.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND ${CPACK_SWAPDEMO_GIT} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
        if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../.git)
            # git's own words (dubious ownership, say), or why it did not start.
            if(why STREQUAL "")
                set(why "${CPACK_SWAPDEMO_GIT}: ${failed} (is git installed?)")
            endif()
            message(WARNING "git cannot tell the last commit's time, so the archive's time stamps are "
                            "${CPACK_SWAPDEMO_EPOCH_FALLBACK}, not the commit's:\n${why}")
        endif()
        set(epoch ${CPACK_SWAPDEMO_EPOCH_FALLBACK})
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(ENV{TZ} UTC0)

# cpack finds the files to pack with a glob, which a [ or ] in the folder's path breaks: the zip would be empty.
if(CPACK_PACKAGE_DIRECTORY MATCHES "[][]")
    message(FATAL_ERROR "No zip was made: cpack cannot pack in a folder whose path has '[' or ']' in it:\n"
                        "  ${CPACK_PACKAGE_DIRECTORY}\nMove the project to a folder whose path has neither, "
                        "delete its build folder, and run the release again.")
endif()

# The zip holds main.cpp as the lesson recorded it: no student's edit, no change not recorded yet (the
# tests run after packing).
file(READ ${CMAKE_CURRENT_LIST_DIR}/../lesson/steps.json steps)
string(JSON recorded GET "${steps}" runs ${CPACK_SWAPDEMO_MAIN_PROGRAM} source)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../main.cpp now)
string(REPLACE "\r\n" "\n" now "${now}")
if(NOT now STREQUAL recorded)
    message(FATAL_ERROR "No zip was made: main.cpp is not the program the lesson recorded. Put it back "
                        "(git checkout main.cpp), or, for a change meant to stay, record it anew: "
                        "cmake --workflow --preset update-expected")
endif()
