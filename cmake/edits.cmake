# main.cpp and README's exercise, as the lesson, the zip and the tests see
# them. What this sets, each with what it holds:
block(PROPAGATE
    edit_names        # the edits of lesson/edits.json, in order
    shipped_edit      # the first of them: main.cpp as it comes
    exercise_edits    # the others: README's exercise edits
    edit_sources      # each edit's source, NAME.cpp in the build's lesson/, in order
    golden_dir        # tests/golden, which holds each edit's exact output
    goldens           # each edit's golden file, golden_dir/NAME.out, in order
    shipped_golden    # the first of them
    exercise_goldens  # the others
    steps_file        # the lesson's recorded steps (lesson/steps.json)
    lesson_page       # where the lesson page is made
    main_sha256       # the hash of main.cpp's text with LF ends, kept in steps_file
    main_changed      # whether main.cpp differs from the one recorded
    why_no_edits      # why no edit can be made of main.cpp (README's exercise
                      # is in it, say), with how to put it back; else empty
    put_back          # the command that puts main.cpp, and what was recorded
                      # from it, back as it comes
)
set(edits_file ${PROJECT_SOURCE_DIR}/lesson/edits.json)
set(steps_file ${PROJECT_SOURCE_DIR}/lesson/steps.json)
set(golden_dir ${PROJECT_SOURCE_DIR}/tests/golden)
set(lesson_page ${PROJECT_BINARY_DIR}/lesson.html)
file(READ ${PROJECT_SOURCE_DIR}/main.cpp main_source)
file(READ ${edits_file} edits_json)
file(READ ${steps_file} steps_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/main.cpp ${edits_file} ${steps_file})

string(REPLACE "\r\n" "\n" main_lf "${main_source}")
string(SHA256 main_sha256 "${main_lf}")
string(JSON recorded_sha256 ERROR_VARIABLE no_sha256 GET "${steps_json}" main_cpp_sha256)
set(main_changed FALSE)
if(no_sha256 OR NOT recorded_sha256 STREQUAL main_sha256)
    set(main_changed TRUE)
endif()

string(JSON edit_count LENGTH "${edits_json}" edits)
math(EXPR last "${edit_count} - 1")
set(edit_names "")
foreach(i RANGE ${last})
    string(JSON name GET "${edits_json}" edits ${i} name)
    if(NOT name MATCHES "^[a-z][a-z0-9-]*$")
        message(FATAL_ERROR "lesson/edits.json: an edit's name is a file name and an address: "
                            "lower-case letters, digits and '-', not '${name}'")
    endif()
    string(JSON parameters_of_${name} GET "${edits_json}" edits ${i} parameters)
    list(APPEND edit_names ${name})
endforeach()
set(exercise_edits ${edit_names})
list(POP_FRONT exercise_edits shipped_edit)
set(edit_sources ${edit_names})
list(TRANSFORM edit_sources PREPEND ${PROJECT_BINARY_DIR}/lesson/)
list(TRANSFORM edit_sources APPEND .cpp)
set(goldens ${edit_names})
list(TRANSFORM goldens PREPEND ${golden_dir}/)
list(TRANSFORM goldens APPEND .out)
set(exercise_goldens ${goldens})
list(POP_FRONT exercise_goldens shipped_golden)

# The first edit's parameters as a pattern that finds them in main.cpp,
# blanks or none between the words ("int& x, int& y" is
# int[ \t]*[&][ \t]*x[ \t]*[,][ \t]*...): twice, in swap's declaration and
# its definition, on one line each, unless the exercise is in main.cpp.
string(REGEX MATCHALL "[A-Za-z0-9_]+|[^ \t]" tokens "${parameters_of_${shipped_edit}}")
list(TRANSFORM tokens REPLACE "^([^A-Za-z0-9_])$" "[\\1]")
list(JOIN tokens "[ \t]*" shipped_pattern)
string(REGEX MATCHALL "${shipped_pattern}" matches "${main_source}")
list(LENGTH matches count)

file(RELATIVE_PATH golden_folder ${PROJECT_SOURCE_DIR} ${golden_dir})
file(RELATIVE_PATH steps_path ${PROJECT_SOURCE_DIR} ${steps_file})
set(put_back "git checkout main.cpp ${golden_folder} ${steps_path}")

set(why_no_edits "")
if(count GREATER 2)
    set(why_no_edits "main.cpp spells swap's parameters, ${parameters_of_${shipped_edit}}, ${count} times: \
the edits change them in swap's declaration and definition, twice. To put it back: ${put_back}")
elseif(count LESS 2)
    set(why_no_edits "main.cpp holds README's exercise, or another change of swap's parameters \
(it no longer takes ${parameters_of_${shipped_edit}}). To put it back: ${put_back}")
else()
    # Each edit's source: main.cpp with swap's parameters replaced.
    foreach(name source_file IN ZIP_LISTS edit_names edit_sources)
        string(REGEX REPLACE "${shipped_pattern}" "${parameters_of_${name}}" source "${main_source}")
        write_if_changed(${source_file} "${source}")
    endforeach()
endif()
endblock()
