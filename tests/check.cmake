# The cases that need nothing but CMake, and the tool they check.
# usage: cmake -P check.cmake -- CASE ARGUMENTS...
#   file GOLDEN PROGRAM...
#       The program's standard output is GOLDEN's bytes, its standard error
#       is empty and its exit status 0.
#   readme README GOLDEN...
#       README shows each golden output whole, or its last two lines.
#   debugger GDB README SOURCE PROGRAM
#       README's gdb walkthrough is what gdb shows for PROGRAM, built from
#       SOURCE, but for addresses and folders; and in it swap's x and y are
#       at main's a and b.
#   reproducible SOURCE BUILD EXE PACKAGE [DIFFOSCOPE]
#       A Windows build of a copy of SOURCE in another folder, packed in
#       another time zone, gives BUILD's EXE and the zip in the folder
#       PACKAGE byte for byte.

set(arguments "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(after_dashes)
        list(APPEND arguments "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(after_dashes TRUE)
    endif()
endforeach()
list(POP_FRONT arguments case)

# What a case gives a program as its standard input: nothing.
if(CMAKE_HOST_WIN32)
    set(nothing NUL)
else()
    set(nothing /dev/null)
endif()

# Stops with the message; indented lines are printed as they stand.
function(fail message)
    string(REPLACE "\n" "\n  " message "${message}")
    message(FATAL_ERROR "FAIL ${case}: ${message}")
endfunction()

# The lines of a file's bytes (given as hex), with CR shown as \r and other
# controls and non-ASCII bytes as \xNN.
function(visible_lines result hex)
    string(REGEX MATCHALL ".." bytes "${hex}")
    set(lines "")
    set(line "")
    foreach(byte IN LISTS bytes)
        if(byte STREQUAL "0a")
            list(APPEND lines "${line}")
            set(line "")
        elseif(byte STREQUAL "0d")
            string(APPEND line "\\r")
        else()
            math(EXPR code "0x${byte}")
            # ; and \ stay out of the list's way.
            if(code GREATER_EQUAL 32 AND code LESS 127 AND NOT code EQUAL 59 AND NOT code EQUAL 92)
                string(ASCII ${code} char)
                string(APPEND line "${char}")
            else()
                string(APPEND line "\\x${byte}")
            endif()
        endif()
    endforeach()
    if(NOT line STREQUAL "")
        list(APPEND lines "${line} (no end of line)")
    endif()
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

function(check_file golden)
    # A name of its own, as several such cases may run at once.
    string(RANDOM LENGTH 12 tag)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/output-${tag}.out)
    execute_process(COMMAND ${ARGN} INPUT_FILE ${nothing} OUTPUT_FILE ${output} ERROR_VARIABLE errors
                    RESULT_VARIABLE status TIMEOUT 60)
    file(READ ${output} got HEX)
    file(REMOVE ${output})
    file(READ ${golden} want HEX)

    set(failures "")
    if(NOT status STREQUAL "0")
        string(APPEND failures "exit status ${status}, expected 0\n")
    endif()
    if(NOT errors STREQUAL "")
        string(APPEND failures "standard error not empty: ${errors}\n")
    endif()
    if(NOT got STREQUAL want)
        visible_lines(got_lines "${got}")
        visible_lines(want_lines "${want}")
        string(APPEND failures "the output is not the one in ${golden}:\n")
        list(LENGTH got_lines got_count)
        list(LENGTH want_lines want_count)
        set(count ${got_count})
        if(want_count GREATER count)
            set(count ${want_count})
        endif()
        foreach(i RANGE 1 ${count})
            math(EXPR at "${i} - 1")
            set(got_line "(none)")
            set(want_line "(none)")
            if(at LESS got_count)
                list(GET got_lines ${at} got_line)
            endif()
            if(at LESS want_count)
                list(GET want_lines ${at} want_line)
            endif()
            string(APPEND failures "  line ${i}:   ${got_line}\n")
            if(NOT got_line STREQUAL want_line)
                string(APPEND failures "  expected: ${want_line}\n")
            endif()
        endforeach()
    endif()
    if(NOT failures STREQUAL "")
        fail("${failures}")
    endif()
endfunction()

function(check_readme readme)
    file(READ ${readme} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    foreach(golden IN LISTS ARGN)
        file(READ ${golden} want)
        string(REGEX MATCH "[^\n]*\n[^\n]*\n$" last_two "${want}")
        string(FIND "${text}" "```\n${want}```" whole)
        string(FIND "${text}" "```\n${last_two}```" part)
        if(whole EQUAL -1 AND part EQUAL -1)
            fail("${readme} does not show the output in ${golden}, or its last two lines, as a code block:\n${want}")
        endif()
    endforeach()
endfunction()

function(check_debugger gdb readme source program)
    file(READ ${readme} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    if(NOT text MATCHES "```\n(\\(gdb\\) [^`]*)```")
        fail("${readme} shows no gdb walkthrough, a code block that starts with \"(gdb) \"")
    endif()
    set(shown "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "(^|\n)\\(gdb\\) [^\n]*" steps "${shown}")
    list(TRANSFORM steps REPLACE "^\n?\\(gdb\\) " "")

    # The steps as typed at gdb's prompt, each shown after a prompt of its own.
    set(commands -iex "set width 0" -iex "set debuginfod enabled off")
    foreach(step IN LISTS steps)
        list(APPEND commands -ex "echo (gdb) ${step}\\n" -ex "${step}")
    endforeach()
    execute_process(COMMAND ${gdb} -nx -q ${commands} ${program} INPUT_FILE ${nothing}
                    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status TIMEOUT 120)
    string(FIND "${out}" "(gdb) " start)
    if(NOT status STREQUAL "0" OR start EQUAL -1)
        fail("gdb exited with ${status}:\n${out}")
    endif()
    string(SUBSTRING "${out}" ${start} -1 out)

    # README shows the folder as /home/you/swapdemo; addresses, process
    # numbers and blanks differ from run to run.
    foreach(version IN ITEMS shown out)
        set(t "${${version}}")
        string(REPLACE "${program}" "/home/you/swapdemo/build/debug/swapdemo" t "${t}")
        string(REPLACE "${source}" "/home/you/swapdemo" t "${t}")
        string(REGEX REPLACE "0x[0-9a-f]+" "0x..." t "${t}")
        string(REGEX REPLACE "process [0-9]+" "process ..." t "${t}")
        string(REGEX REPLACE "[ \t]+" " " t "${t}")
        string(REGEX REPLACE " \n" "\n" t "${t}")
        set(${version}_compared "${t}")
    endforeach()
    if(NOT shown_compared STREQUAL out_compared)
        string(REGEX REPLACE "[ \t]+\n" "\n" real "${out}")
        fail("${readme}'s walkthrough is not what gdb shows; gdb shows:\n${real}")
    endif()

    # swap's x and y are main's a and b: the same addresses.
    foreach(name IN ITEMS x y a b)
        if(NOT out MATCHES "\\(gdb\\) print &${name}\n\\$[0-9]+ = \\(int \\*\\) (0x[0-9a-f]+)")
            fail("${readme}'s walkthrough does not print &${name}")
        endif()
        set(address_of_${name} ${CMAKE_MATCH_1})
    endforeach()
    foreach(name IN ITEMS x y)
        if(NOT out MATCHES "\\(gdb\\) print ${name}\n\\$[0-9]+ = \\(int &\\) @(0x[0-9a-f]+)")
            fail("${readme}'s walkthrough does not print ${name}")
        endif()
        set(referent_of_${name} ${CMAKE_MATCH_1})
    endforeach()
    if(NOT address_of_x STREQUAL address_of_a OR NOT referent_of_x STREQUAL address_of_a
       OR NOT address_of_y STREQUAL address_of_b OR NOT referent_of_y STREQUAL address_of_b
       OR address_of_a STREQUAL address_of_b)
        fail("&x, x's referent and &a differ, or &y, y's referent and &b, or &a is &b:\n${out}")
    endif()
    message("ok debugger: x and y are a (${address_of_a}) and b (${address_of_b})")
endfunction()

function(check_reproducible source build exe package)
    set(diffoscope "${ARGN}")
    # Another folder, out of the build tree, whose path has no brackets, in
    # which cpack cannot pack.
    string(RANDOM LENGTH 12 tag)
    set(work /tmp/swapdemo-reproduce-${tag})
    set(copy ${work}/another/checkout)

    # The sources as they stand, with their git history (the zip's times
    # come from the last commit), but no build tree: neither this build's nor
    # any other folder with a CMakeCache.txt in it or one level down.
    file(RELATIVE_PATH inside ${source} ${build})
    string(REGEX REPLACE "/.*" "" build_top "${inside}")
    # The folder's name goes into the glob patterns with its pattern characters escaped.
    string(REGEX REPLACE "([][*?])" "[\\1]" folder "${source}")
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${source} "${folder}/*" "${folder}/.*")
    file(GLOB caches RELATIVE ${source} "${folder}/*/CMakeCache.txt" "${folder}/*/*/CMakeCache.txt")
    list(TRANSFORM caches REPLACE "/.*" "")
    list(REMOVE_ITEM entries . .. "${build_top}" ${caches})
    foreach(entry IN LISTS entries)
        file(COPY ${source}/${entry} DESTINATION ${copy})
    endforeach()

    function(run)
        execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(NOT status STREQUAL "0")
            fail("${ARGN}\n${out}")
        endif()
    endfunction()
    # The bytes are checked here, not the warnings.
    run(${CMAKE_COMMAND} -S ${copy} -B ${work}/build --preset windows-x86 -D BUILD_TESTING=OFF
        --compile-no-warning-as-error)
    run(${CMAKE_COMMAND} --build ${work}/build)
    # In another time zone, too: zip times are local times.
    run(${CMAKE_COMMAND} -E env TZ=JST-9 ${CMAKE_CPACK_COMMAND} --config ${work}/build/CPackConfig.cmake
        -B ${work}/package)

    string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${package}")
    file(GLOB zips RELATIVE ${package} "${pattern}/*.zip")
    list(LENGTH zips count)
    if(NOT count EQUAL 1)
        fail("${package} holds the zips ${zips}, expected one")
    endif()
    set(zip_name ${zips})
    set(differ "")
    foreach(pair IN ITEMS "${exe}|${work}/build/swapdemo.exe" "${package}/${zip_name}|${work}/package/${zip_name}")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 first)
        list(GET pair 1 second)
        file(SHA256 ${first} first_hash)
        file(SHA256 ${second} second_hash)
        if(NOT first_hash STREQUAL second_hash)
            list(APPEND differ ${first})
            if(diffoscope)
                execute_process(COMMAND ${diffoscope} ${first} ${second})
            endif()
        endif()
    endforeach()
    if(differ)
        fail("a second build in ${work} gives other bytes for: ${differ}")
    endif()
    file(REMOVE_RECURSE ${work})
    message("ok reproducible: swapdemo.exe and ${zip_name} are the same bytes")
endfunction()

if(case STREQUAL "file")
    check_file(${arguments})
elseif(case STREQUAL "readme")
    check_readme(${arguments})
elseif(case STREQUAL "debugger")
    check_debugger(${arguments})
elseif(case STREQUAL "reproducible")
    check_reproducible(${arguments})
else()
    message(FATAL_ERROR "usage: cmake -P check.cmake -- file|readme|debugger|reproducible ARGUMENTS...")
endif()
message("ok ${case}")
