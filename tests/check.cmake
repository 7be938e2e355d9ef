# The program's exact output, with nothing but CMake, and the one place that
# shows how an output differs from the expected one and what is expected
# (CTest runs it for the output cases; e2e.py uses it too).
# usage: cmake -D golden=FILE [-D crlf=ON] [-D name=CASE] [-D note=TEXT] -D timeout=SECONDS
#              -P check.cmake -- PROGRAM...
#            runs PROGRAM with no input, for at most SECONDS: its standard
#            output must be the bytes expected, its standard error empty and
#            its exit status 0;
#        cmake -D golden=FILE [-D crlf=ON] [-D name=CASE] -D output=FILE -P check.cmake
#            compares the bytes of an output already written;
#        cmake -D golden=FILE [-D crlf=ON] -D expected=FILE -P check.cmake
#            writes the bytes expected into FILE.
# The bytes expected are GOLDEN's, with CRLF line ends when crlf is on (the
# Windows build's). A check prints "ok CASE", or one "FAIL CASE: ..." report
# on standard output, NOTE first, and fails; the report compares the lines
# by their numbers.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED name)
    set(name file)
endif()
cmake_path(ABSOLUTE_PATH golden NORMALIZE)

set(program "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(after_dashes)
        list(APPEND program "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(after_dashes TRUE)
    endif()
endforeach()

# The lines of a text, each a list entry, blank ones included: the
# characters a list would take apart show as \xNN. CMake's reading drops the
# CR of a CRLF, so line ends are compared on their own.
function(visible_lines result text)
    string(REPLACE "\\" "\\x5c" text "${text}")
    string(REPLACE ";" "\\x3b" text "${text}")
    string(REPLACE "[" "\\x5b" text "${text}")
    string(REPLACE "]" "\\x5d" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    if(text MATCHES "\n$")
        string(REGEX REPLACE "\n$" "" text "${text}")
    elseif(NOT text STREQUAL "")
        string(APPEND text " (no end of line)")
    endif()
    string(REPLACE "\n" ";" lines "${text}")
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()
function(line_ends result hex)
    if(hex MATCHES "^(..)*0d0a")
        set(${result} CRLF PARENT_SCOPE)
    else()
        set(${result} LF PARENT_SCOPE)
    endif()
endfunction()

set(failures "")
string(RANDOM LENGTH 12 tag)
if(program)
    # A name of its own, as several such cases may run at once.
    set(output ${CMAKE_CURRENT_BINARY_DIR}/output-${tag}.out)
    if(CMAKE_HOST_WIN32)
        set(nothing NUL)
    else()
        set(nothing /dev/null)
    endif()
    execute_process(COMMAND ${program} INPUT_FILE ${nothing} OUTPUT_FILE ${output} ERROR_VARIABLE errors
                    RESULT_VARIABLE status TIMEOUT ${timeout})
    if(NOT status STREQUAL "0")
        string(APPEND failures "exit status ${status}, expected 0\n")
    endif()
    if(NOT errors STREQUAL "")
        string(APPEND failures "standard error not empty: ${errors}\n")
    endif()
endif()

# The expected bytes, with this platform's line ends.
file(READ ${golden} golden_text)
set(want "${golden_text}")
if(crlf)
    string(REPLACE "\n" "\r\n" want "${want}")
endif()
if(DEFINED expected)
    file(WRITE ${expected} "${want}")
    return()
endif()
string(HEX "${want}" want_hex)
file(READ ${output} got_hex HEX)

if(NOT got_hex STREQUAL want_hex)
    # The golden file by its path in the project, if it is there.
    set(shown_golden ${golden})
    cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH project)
    cmake_path(IS_PREFIX project ${golden} NORMALIZE in_project)
    if(in_project)
        cmake_path(RELATIVE_PATH shown_golden BASE_DIRECTORY ${project})
    endif()
    string(APPEND failures "the output is not ${shown_golden}\n")
    line_ends(got_ends "${got_hex}")
    line_ends(want_ends "${want_hex}")
    if(NOT got_ends STREQUAL want_ends)
        string(APPEND failures "line ends: ${got_ends}\nexpected:  ${want_ends}\n")
    endif()
    file(READ ${output} got)
    visible_lines(got_lines "${got}")
    visible_lines(want_lines "${golden_text}")
    list(LENGTH got_lines got_count)
    list(LENGTH want_lines want_count)
    set(count ${got_count})
    if(want_count GREATER count)
        set(count ${want_count})
    endif()
    foreach(i RANGE 1 ${count})
        math(EXPR at "${i} - 1")
        foreach(side IN ITEMS got want)
            set(${side}_line "(no line)")
            if(at LESS ${side}_count)
                list(GET ${side}_lines ${at} ${side}_line)
                if(${side}_line STREQUAL "")
                    set(${side}_line "(a blank line)")
                endif()
            endif()
        endforeach()
        if(NOT got_line STREQUAL want_line)
            string(APPEND failures "line ${i}:   ${got_line}\nexpected: ${want_line}\n")
        endif()
    endforeach()
endif()
if(program)
    file(REMOVE ${output})
endif()

# The report on standard output; a script fails only through an error of
# CMake's own, which CMake 3.29 and later spare (cmake_language(EXIT)).
if(failures STREQUAL "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "ok ${name}")
else()
    if(DEFINED note AND NOT note STREQUAL "")
        set(failures "${note}\n${failures}")
    endif()
    string(REGEX REPLACE "\n$" "" failures "${failures}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "FAIL ${name}: ${failures}")
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
        cmake_language(EXIT 1)
    endif()
    message(FATAL_ERROR "${name} failed, as reported above")
endif()
