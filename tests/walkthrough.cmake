# Runs README's gdb walkthrough (walkthrough.gdb) on the debug build and
# checks what it shows: swap's x and y are main's a and b, which hold 100 and
# 200 at the break and 200 and 100 once swap has returned. README must show
# the same commands.
# usage: cmake -D gdb=GDB -D commands=FILE -D readme=README.md -P walkthrough.cmake -- PROGRAM
math(EXPR last "${CMAKE_ARGC} - 1")
set(program "${CMAKE_ARGV${last}}")

file(STRINGS ${commands} steps)
file(READ ${readme} shown)
foreach(step IN LISTS steps)
    string(FIND "${shown}" "(gdb) ${step}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "FAIL debugger: README does not show the step \"(gdb) ${step}\"")
    endif()
endforeach()

execute_process(COMMAND ${gdb} -batch -nx -x ${commands} ${program}
                OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
string(REGEX MATCHALL "\\$[0-9]+ = [^\n]*" values "${out}")
set(address "0x[0-9a-f]+")
set(expected
    "\\$1 = \\(int \\*\\) (${address})"  # &x
    "\\$2 = \\(int \\*\\) (${address})"  # &y
    "\\$3 = \\(int &\\) @(${address}): 100"  # x
    "\\$4 = \\(int &\\) @(${address}): 200"  # y
    "\\$5 = \\(int \\*\\) (${address})"  # &a
    "\\$6 = \\(int \\*\\) (${address})"  # &b
    "\\$7 = 200"  # a after swap
    "\\$8 = 100") # b after swap
list(LENGTH values count)
if(NOT status STREQUAL "0" OR NOT count EQUAL 8)
    message(FATAL_ERROR "FAIL debugger: gdb exited with ${status} and printed ${count} values, expected 8:\n${out}\n${errors}")
endif()
set(addresses "")
foreach(value pattern IN ZIP_LISTS values expected)
    if(NOT value MATCHES "^${pattern}$")
        message(FATAL_ERROR "FAIL debugger: gdb printed \"${value}\", expected \"${pattern}\":\n${out}")
    endif()
    list(APPEND addresses "${CMAKE_MATCH_1}")
endforeach()
# x, y, x's referent, y's referent, a, b: two addresses, each three times.
list(GET addresses 0 2 4 of_a)
list(GET addresses 1 3 5 of_b)
list(REMOVE_DUPLICATES of_a)
list(REMOVE_DUPLICATES of_b)
list(LENGTH of_a a_count)
list(LENGTH of_b b_count)
if(NOT a_count EQUAL 1 OR NOT b_count EQUAL 1 OR of_a STREQUAL of_b)
    message(FATAL_ERROR "FAIL debugger: &x, x's referent and &a differ, or &y, y's referent and &b:\n${out}")
endif()
message("ok debugger: x and y are a (${of_a}) and b (${of_b})")
