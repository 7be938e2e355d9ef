# The output cases' comparer of a program's output with its golden file, in CMake alone so that an
# output case needs no Python (the bare workflow; a Windows CMake under Wine).
# usage: cmake -D golden=FILE [-D crlf=ON] [-D source=FILE] (-D name=CASE -D program=COMMAND
#              -D timeout=SECONDS | [-D name=CASE] -D output=FILE) -P check.cmake
# COMMAND (a list) runs with no input, for at most SECONDS, into CASE.out; or OUTPUT was
# written already. The output must be GOLDEN's bytes, with CRLF line ends if crlf is on,
# standard error empty and the exit status 0. It prints "ok [CASE]", or fails with a report
# of what differs, and, given the program's SOURCE, what to do about a change there.
cmake_minimum_required(VERSION 3.25)
cmake_path(ABSOLUTE_PATH golden NORMALIZE)
set(report "")

# A text's lines, each after the margin so that a blank line shows, and their count.
function(listing out heading text)
    string(REPLACE "\r\n" "\n" text "${text}")
    set(end "")
    if(text STREQUAL "")
        set(end "  (nothing)\n")
    elseif(NOT text MATCHES "\n$")
        set(end "  (no line end)\n")
        string(APPEND text "\n")
    endif()
    string(REGEX MATCHALL "\n" ends "${text}")
    list(LENGTH ends count)
    string(REGEX REPLACE "([^\n]*)\n" "  |\\1\n" text "${text}")
    set(${out} "${heading}:\n${text}${end}" PARENT_SCOPE)
    set(${out}_count ${count} PARENT_SCOPE)
endfunction()

if(DEFINED program)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.out)
    set(nothing /dev/null)
    if(CMAKE_HOST_WIN32)
        set(nothing NUL)
    endif()
    execute_process(COMMAND ${program} INPUT_FILE ${nothing} OUTPUT_FILE ${output} ERROR_VARIABLE errors
                    RESULT_VARIABLE status TIMEOUT ${timeout})
    if(status MATCHES "timeout")
        string(APPEND report "still running after ${timeout}s\n")
    elseif(NOT status STREQUAL "0")
        string(APPEND report "exit status ${status}, expected 0\n")
    endif()
    if(NOT errors STREQUAL "")
        listing(errors "standard error, expected empty" "${errors}")
        string(APPEND report "${errors}")
    endif()
endif()

# Compared as hex: a Windows CMake reads files in text mode.
file(READ ${golden} want)
set(want_ends LF)
if(crlf)
    string(REPLACE "\n" "\r\n" want "${want}")
    set(want_ends CRLF)
endif()
string(HEX "${want}" want_hex)
file(READ ${output} got_hex HEX)
if(NOT got_hex STREQUAL want_hex)
    # The golden file by its path in the project (a Windows CMake gives a drive to one path alone).
    cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH project)
    cmake_path(ABSOLUTE_PATH project NORMALIZE)
    cmake_path(RELATIVE_PATH golden BASE_DIRECTORY ${project})
    string(APPEND report "the output is not ${golden}\n")
    set(got_ends LF)
    if(got_hex MATCHES "^(..)*0d0a")
        set(got_ends CRLF)
    endif()
    if(got_hex MATCHES "^(..)*0a" AND NOT got_ends STREQUAL want_ends)
        string(APPEND report "line ends: ${got_ends}, expected ${want_ends}\n")
    endif()
    file(READ ${output} got)
    listing(got "got" "${got}")
    listing(want "expected" "${want}")
    if(NOT got_count EQUAL want_count)
        string(APPEND report "lines: ${got_count}, expected ${want_count}\n")
    endif()
    string(APPEND report "${got}${want}")
endif()

if(report STREQUAL "")
    string(STRIP "ok ${name}" ok)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${ok}")
    return()
endif()
if(source)
    string(APPEND report "Changed ${source} on purpose? Trying an exercise or a change of your own, this is "
                         "expected: put it back when you are done. A change meant to stay is recorded anew with "
                         "cmake --workflow --preset update-expected.\n")
endif()
if(DEFINED name)
    string(PREPEND report "FAIL ${name}: ")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${report}")
# A script fails by its exit status alone from CMake 3.29 on; an older one adds an
# error of its own, on standard error after the report.
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    cmake_language(EXIT 1)
endif()
message(FATAL_ERROR "the check failed, as reported above")
