# The lesson's programs (lesson/edits.json): main.cpp as it comes, README's
# exercise edits of it, README's follow-up and the beliefs behind wrong
# guesses, each written as NAME.cpp in the build's lesson/; and whether
# main.cpp is the one the golden files and the lesson's steps were recorded
# from. What this sets, each with what it holds:
block(PROPAGATE
    program_names     # every program of lesson/edits.json, in order
    shipped_program   # the first of them: main.cpp as it comes
    other_programs    # the others
    program_sources   # each program's source, NAME.cpp in the build's lesson/, in order
    golden_dir        # tests/golden, which holds each program's exact output
    goldens           # each program's golden file, golden_dir/NAME.out, in order
    shipped_golden    # the first of them
    other_goldens     # the others
    steps_file        # the lesson's recorded runs (lesson/steps.json)
    lesson_page       # where the lesson page is made
    main_changed      # whether main.cpp differs from the one recorded
    why_no_edits      # why the edits cannot be made of main.cpp (a change
                      # there that they no longer find), with how to put it
                      # back; else empty
    put_back          # how to put main.cpp back as it was recorded
)
set(edits_file ${PROJECT_SOURCE_DIR}/lesson/edits.json)
set(steps_file ${PROJECT_SOURCE_DIR}/lesson/steps.json)
set(golden_dir ${PROJECT_SOURCE_DIR}/tests/golden)
set(lesson_page ${PROJECT_BINARY_DIR}/lesson.html)
file(READ ${PROJECT_SOURCE_DIR}/main.cpp main_source)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme_text)
file(READ ${edits_file} edits_json)
file(READ ${steps_file} steps_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/main.cpp ${PROJECT_SOURCE_DIR}/README.md ${edits_file} ${steps_file})

# main.cpp against the one recorded, line by line; put_back names the lines
# to put back when a few changed, else the whole file.
# A BOM, and the blanks that begin or end a line (indentation, tabs), are
# nothing the program's output or its steps see: they make no change.
string(REPLACE "\r\n" "\n" main_lf "${main_source}")
string(JSON recorded ERROR_VARIABLE no_recording GET "${steps_json}" main_cpp)
function(unindented out text)
    string(HEX "${text}" hex)
    if(hex MATCHES "^efbbbf")
        string(SUBSTRING "${text}" 3 -1 text)
    endif()
    string(REGEX REPLACE "[ \t]*\n[ \t]*" "\n" text "\n${text}\n")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
unindented(main_plain "${main_lf}")
unindented(recorded_plain "${recorded}")
set(main_changed FALSE)
set(put_back "")
if(no_recording OR NOT recorded_plain STREQUAL main_plain)
    set(main_changed TRUE)
    # The two line by line, taken off the front of each (not as lists, which
    # would split a line at its ; and join lines at a [ or ]); a line that
    # differs is named only when both have as many lines.
    set(lines "")
    set(changed 0)
    if(NOT no_recording)
        set(now "${main_lf}\n")
        set(was "${recorded}\n")
        set(number 0)
        while(NOT now STREQUAL "" AND NOT was STREQUAL "")
            math(EXPR number "${number} + 1")
            foreach(var now was)
                string(FIND "${${var}}" "\n" end)
                string(SUBSTRING "${${var}}" 0 ${end} line_${var})
                math(EXPR end "${end} + 1")
                string(SUBSTRING "${${var}}" ${end} -1 ${var})
            endforeach()
            if(NOT line_now STREQUAL line_was)
                string(REGEX REPLACE "^[ \t]+" "" line_was "${line_was}")
                if(changed GREATER 0)
                    string(APPEND lines ", ")
                endif()
                string(APPEND lines "line ${number} as `${line_was}`")
                math(EXPR changed "${changed} + 1")
            endif()
        endwhile()
        if(NOT now STREQUAL was)
            set(changed 0)
        endif()
    endif()
    if(changed GREATER 0 AND changed LESS 5)
        set(put_back "in main.cpp, put back ${lines}")
    elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
        set(put_back "git checkout main.cpp")
    else()
        set(put_back "download the project again, or undo your change of main.cpp")
    endif()
endif()

# Each program's source: its base (main.cpp, or README's ```cpp block with
# int main), or the program it is a belief of, with each change made.
string(REPLACE "\r\n" "\n" readme_lf "${readme_text}")
string(REGEX MATCH "```cpp\n([^`]*int main\\(\\)[^`]*)```" follow_up "${readme_lf}")
set(follow_up "${CMAKE_MATCH_1}")
set(why_no_edits "")
set(program_names "")
string(JSON count LENGTH "${edits_json}" programs)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${edits_json}" programs ${i} name)
    if(NOT name MATCHES "^[a-z][a-z0-9-]*$")
        message(FATAL_ERROR "lesson/edits.json: a program's name is a file name and an address: "
                            "lower-case letters, digits and '-', not '${name}'")
    endif()
    string(JSON base ERROR_VARIABLE none GET "${edits_json}" programs ${i} belief_of)
    string(JSON from ERROR_VARIABLE main GET "${edits_json}" programs ${i} source)
    if(NOT none)
        set(source "${source_of_${base}}")
        set(origin "${origin_of_${base}}")
    elseif(main)
        set(source "${main_lf}")
        set(origin main.cpp)
    elseif(from STREQUAL "README.md" AND follow_up)
        set(source "${follow_up}")
        set(origin README.md)
    else()
        message(FATAL_ERROR "lesson/edits.json: ${name}'s source is main.cpp (no source) or README.md, "
                            "whose one ```cpp block with int main() is the program")
    endif()
    string(JSON changes ERROR_VARIABLE unchanged GET "${edits_json}" programs ${i} change)
    if(NOT unchanged)
        string(JSON change_count LENGTH "${changes}")
        math(EXPR last_change "${change_count} - 1")
        foreach(k RANGE ${last_change})
            string(JSON pattern GET "${changes}" ${k} 0)
            string(JSON replacement GET "${changes}" ${k} 1)
            if(why_no_edits OR source MATCHES "${pattern}")
            elseif(origin STREQUAL "README.md" OR NOT main_changed)
                set(why_no_edits "${origin} no longer holds what lesson/edits.json's program ${name} \
changes, so the lesson's programs cannot be made: put it back, or change that program's pattern")
            else()
                set(why_no_edits "main.cpp holds README's exercise, or another change: it no longer \
holds what lesson/edits.json's program ${name} changes, so the lesson's programs cannot be made of it. \
To put it back: ${put_back}")
            endif()
            string(REGEX REPLACE "${pattern}" "${replacement}" source "${source}")
        endforeach()
    endif()
    set(source_of_${name} "${source}")
    set(origin_of_${name} "${origin}")
    list(APPEND program_names ${name})
endforeach()

set(other_programs ${program_names})
list(POP_FRONT other_programs shipped_program)
set(program_sources ${program_names})
list(TRANSFORM program_sources PREPEND ${PROJECT_BINARY_DIR}/lesson/)
list(TRANSFORM program_sources APPEND .cpp)
set(goldens ${program_names})
list(TRANSFORM goldens PREPEND ${golden_dir}/)
list(TRANSFORM goldens APPEND .out)
set(other_goldens ${goldens})
list(POP_FRONT other_goldens shipped_golden)
if(NOT why_no_edits)
    foreach(name source_file IN ZIP_LISTS program_names program_sources)
        write_if_changed(${source_file} "${source_of_${name}}")
    endforeach()
endif()
endblock()
