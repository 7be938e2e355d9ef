# The test harness: GoogleTest, how a case launches a program built here,
# the time limits, what a failure says first while main.cpp is changed, the
# facts the Python cases read, add_case() and add_output_case(), which wraps
# it. The tools the cases need are in cmake/tools.cmake.

# Taken away on purpose, as in the bare preset: their cases skip even when strict.
set(taken_away "")
if(CMAKE_DISABLE_FIND_PACKAGE_GTest)
    list(APPEND taken_away GoogleTest)
endif()
if(CMAKE_DISABLE_FIND_PACKAGE_Python3)
    list(APPEND taken_away Python3_EXECUTABLE)
endif()

# GoogleTest: an installed package, else Debian's sources (which the cross
# build needs, as its test runs under Wine), else none.
set(sources_default "")
if(CMAKE_HOST_UNIX)
    set(sources_default /usr/src/googletest)
endif()
set(GTEST_SOURCE_DIR ${sources_default} CACHE PATH "GoogleTest sources, built when no GoogleTest package is found")
find_package(GTest QUIET)
if(GTest_FOUND)
    set(GoogleTest GTest::gtest_main)
elseif(NOT CMAKE_DISABLE_FIND_PACKAGE_GTest AND GTEST_SOURCE_DIR AND EXISTS "${GTEST_SOURCE_DIR}/CMakeLists.txt")
    set(BUILD_GMOCK OFF CACHE BOOL "")
    set(INSTALL_GTEST OFF CACHE BOOL "")
    add_subdirectory(${GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF CXX_CLANG_TIDY "")
    set(GoogleTest gtest_main)
endif()

# Cases are named after the build they test.
if(WIN32)
    set(platform windows-x86)
else()
    set(platform native)
endif()

# How a case launches a program built here: directly, or under Wine with a
# prefix of this build's own, which a fixture sets up first.
set(launch ${CMAKE_CROSSCOMPILING_EMULATOR})
set(launch_needs "")
set(launch_fixture "")
if(CMAKE_CROSSCOMPILING)
    set(launch_needs WINE_PROGRAM WINESERVER_PROGRAM)
    set(launch_fixture ${platform}.wine)
    # Debian's wine is a script that needs the 32-bit loader of wine32.
    if(IS_DIRECTORY ${wine_dir})
        list(APPEND launch_needs WINE32_LOADER)
    endif()
endif()

set(sanitized FALSE)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(sanitized TRUE)
endif()

# The cases' time limits, in seconds, each set here alone: one run of a program
# built here (by check.cmake, or by e2e.py: a pipe, a terminal, gdb's
# walkthrough); a case that launches such programs (RUNS); a case that
# builds the project again (reproducible).
set(run_timeout 60)
set(case_timeout 120)
set(rebuild_timeout 600)

# While main.cpp is not the program the golden files and the lesson's steps
# were recorded from, every failure that e2e.py or check.cmake reports says
# first how to put it back (note), and so do the last lines of a test run:
# ctest reads CTestCustom.cmake as a run starts, and runs it again (-P) as
# the post-test command.
set(note "")
set(custom ${PROJECT_BINARY_DIR}/CTestCustom.cmake)
file(WRITE ${custom} "")
if(main_changed)
    set(differs "main.cpp differs from the program the tests check")
    set(note "${differs}. To put it back: ${put_back} \
(only for a change meant to stay: cmake --workflow --preset update-expected)")
    set(run_end "${differs}, so a test of its run may fail for that alone.")
    if(why_no_edits)
        set(run_end "While main.cpp is changed there, the tests of its run fail, as they should.")
    endif()
    file(CONFIGURE OUTPUT ${custom} @ONLY CONTENT [==[
# Written by tests/harness.cmake while main.cpp is changed: at the end of a test run, how to put it back.
if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(CTEST_CUSTOM_POST_TEST [=["@CMAKE_COMMAND@" -P "@custom@"]=])
    return()
endif()
execute_process(COMMAND [=[@CMAKE_COMMAND@]=] -E echo [=[@run_end@]=] [=[To put main.cpp back: @put_back@]=])
]==])
endif()

# The facts the Python cases read (tests/e2e.py's Facts), as --KEY=VALUE
# options after the case's name: only what the build alone knows, where it
# put what it built and what it found; e2e.py finds the rest in the sources
# (the golden files, steps.json, the tools' packages). Options rather than a
# JSON file, which CMake cannot write without an escaper of its own.
# A ; of the note (a line to put back) stays in it: a list would take it apart.
string(REPLACE ";" "$<SEMICOLON>" note_fact "${note}")
set(facts --cmake=${CMAKE_COMMAND} --cxx=${CMAKE_CXX_COMPILER} --timeout=${run_timeout} --note=${note_fact}
          --program=$<TARGET_FILE:swapdemo> --lesson=${lesson_page} --version=${PROJECT_VERSION}
          "--object=$<JOIN:$<TARGET_OBJECTS:swapdemo>,$<SEMICOLON>--object=>")
list(TRANSFORM launch PREPEND --launcher= OUTPUT_VARIABLE launcher_facts)
list(APPEND facts ${launcher_facts})
if(WIN32)
    list(APPEND facts --windows --title-check=$<TARGET_FILE:titlecheck>)
else()
    list(APPEND facts "--object=$<JOIN:$<TARGET_OBJECTS:console>,$<SEMICOLON>--object=>")
endif()
if(TARGET baseline)
    list(APPEND facts --baseline=$<TARGET_FILE:baseline>)
endif()
# The folders of the lesson's programs, NAME.cpp and NAME each (no edit is
# built while README's exercise is in main.cpp), and the zip.
list(GET program_sources 0 first_source)
cmake_path(GET first_source PARENT_PATH program_source_dir)
list(APPEND facts --lesson-sources=${program_source_dir})
if(NOT why_no_edits)
    list(APPEND facts --lesson-programs=$<TARGET_FILE_DIR:edit-${shipped_program}>)
endif()
if(package_file)
    list(TRANSFORM package_files PREPEND --package-file= OUTPUT_VARIABLE package_facts)
    list(APPEND facts --zip=${package_file} --zip-epoch-fallback=${CPACK_SWAPDEMO_EPOCH_FALLBACK} ${package_facts})
endif()

# add_case(NAME [RUNS] [QUIET] [CONFIGS config...] [NEEDS tool...]
#          [SLOW] [NEEDS_EDITS] [NEEDS_RECORDED_MAIN] [PYTHON tool] [TIMEOUT seconds]
#          [COMMAND command...])
# A test that runs COMMAND; with no COMMAND, the function that tests/e2e.py
# runs, named after the case (native.pipe: case_pipe), with PYTHON
# (Python3_EXECUTABLE unless given), given the facts and the tools in NEEDS.
# A case reports itself skipped by exiting with 77 (SKIP_RETURN_CODE). When
# a tool in NEEDS was not found, the case does that, naming the package to
# install; strict (SWAPDEMO_STRICT), configure fails instead, unless the
# tool was taken away on purpose. Each case is labelled with the tools it needs.
#   RUNS: the case launches a program built here, so it needs what launches
#         it too (and, under Wine, the fixture that sets up its prefix), and
#         gets the time limit case_timeout.
#   TIMEOUT: its time limit, in seconds, in place of that.
#   CONFIGS: only builds of these configurations have the case.
#   SLOW: labelled slow, so that the test workflow leaves the case to the
#         lesson workflow (CMakePresets.json), which runs the slow ones alone.
#   QUIET: a skip is told in the test's own output alone (ctest -V), not
#         at configure: for a case a teacher's build skips (windows-host.*).
#   NEEDS_EDITS: the case needs the lesson's edits made of main.cpp, and so
#         swap's parameters as main.cpp ships them (it builds or runs the
#         edits, tests swap itself, or measures the program the golden file
#         was recorded from): while main.cpp no longer holds what an edit
#         changes (README's exercise), it fails at once, saying so (why_no_edits).
#   NEEDS_RECORDED_MAIN: the case compares what was recorded from main.cpp
#         (the edits' golden files, README's answers) with main.cpp: while
#         main.cpp differs from it, it reports itself skipped, saying so and
#         how to put it back, rather than show another question's answer.
function(add_case name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS;QUIET;SLOW;NEEDS_EDITS;NEEDS_RECORDED_MAIN" "PYTHON;TIMEOUT"
                          "CONFIGS;NEEDS;COMMAND")
    set(configurations "")
    if(arg_CONFIGS)
        get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
        if(multi_config)
            set(configurations CONFIGURATIONS ${arg_CONFIGS})
        elseif(NOT CMAKE_BUILD_TYPE IN_LIST arg_CONFIGS)
            return()
        endif()
    endif()
    if(NOT arg_COMMAND AND NOT arg_PYTHON)
        set(arg_PYTHON Python3_EXECUTABLE)
    endif()
    list(PREPEND arg_NEEDS ${arg_PYTHON})
    if(arg_RUNS)
        list(APPEND arg_NEEDS ${launch_needs})
    endif()
    set(missing "")
    set(tool_facts "")
    foreach(tool IN LISTS arg_NEEDS)
        if(tool IN_LIST taken_away AND ${tool})
            message(SEND_ERROR "${name}: ${tool} was taken away, yet found")
        elseif(${tool})
            list(APPEND tool_facts --tool=${tool}=${${tool}})
        else()
            list(APPEND missing "${package_of_${tool}}")
            if(SWAPDEMO_STRICT AND NOT tool IN_LIST taken_away)
                message(SEND_ERROR "${name} lacks ${tool}: install ${package_of_${tool}}")
            endif()
        endif()
    endforeach()
    if(NOT arg_COMMAND)
        set(arg_COMMAND ${${arg_PYTHON}} ${PROJECT_SOURCE_DIR}/tests/e2e.py ${name} ${facts} ${tool_facts})
    endif()

    set(skips "")
    if(arg_NEEDS_RECORDED_MAIN AND main_changed)
        set(skips "${note}")
    elseif(missing)
        list(JOIN missing ", " missing)
        set(skips "install ${missing}")
    endif()
    if(arg_NEEDS_EDITS AND why_no_edits)
        # The message, and a failure: WILL_FAIL turns echo's success round.
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "FAIL ${name}: ${why_no_edits}" ${configurations})
        set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
    elseif(skips)
        if(NOT arg_QUIET)
            message(STATUS "${name} will report itself skipped: ${skips}")
        endif()
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped ${name}: ${skips}" ${configurations})
    else()
        add_test(NAME ${name} COMMAND ${arg_COMMAND} ${configurations})
        # No __pycache__ in the sources, which may be read-only.
        set_tests_properties(${name} PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
        if(arg_RUNS AND NOT arg_TIMEOUT)
            set(arg_TIMEOUT ${case_timeout})
        endif()
        if(arg_TIMEOUT)
            set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
        endif()
        if(arg_RUNS AND launch_fixture)
            set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${launch_fixture})
        endif()
    endif()
    # Skipped: e2e.py exits with Automake's 77; cmake -E echo, which cannot, prints its line.
    if(skips)
        set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped ")
    elseif(arg_PYTHON)
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
    if(arg_SLOW)
        list(APPEND arg_NEEDS slow)
    endif()
    if(arg_NEEDS)
        set_tests_properties(${name} PROPERTIES LABELS "${arg_NEEDS}")
    endif()
endfunction()

if(launch_fixture)
    add_case(${platform}.wine-prefix NEEDS ${launch_needs} COMMAND ${launch} wineboot --init)
    # Stops the prefix's wine server (-k), then waits for it to end (-w); $0 is its path.
    add_case(${platform}.wine-shutdown NEEDS ${launch_needs}
             COMMAND env ${WINE_ENVIRONMENT} sh -c "\"$0\" -k 2>/dev/null; \"$0\" -w" ${WINESERVER_PROGRAM})
    set_tests_properties(${platform}.wine-prefix PROPERTIES FIXTURES_SETUP ${launch_fixture})
    set_tests_properties(${platform}.wine-shutdown PROPERTIES FIXTURES_CLEANUP ${launch_fixture})
endif()

# add_output_case(NAME GOLDEN PROGRAM [add_case arguments] [CMAKE cmake...]):
# the case that PROGRAM's output is GOLDEN's bytes, which tests/check.cmake
# checks, showing the output got and the output expected. This build's CMake
# runs it, and PROGRAM as a case launches it; or the CMAKE given (the
# command that starts it: a Windows CMake under Wine) runs it, and PROGRAM itself.
function(add_output_case name golden_file program)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "CMAKE")
    set(run ${program})
    if(NOT arg_CMAKE)
        set(arg_CMAKE ${CMAKE_COMMAND})
        set(run ${launch} ${program})
    endif()
    add_case(${name} RUNS ${arg_UNPARSED_ARGUMENTS}
             COMMAND ${arg_CMAKE} -D name=${name} -D golden=${golden_file} -D crlf=${WIN32} -D note=${note_fact}
                     "-Dprogram=${run}" -D timeout=${run_timeout} -P ${CMAKE_CURRENT_SOURCE_DIR}/check.cmake)
endfunction()
