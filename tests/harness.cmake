# The test harness: GoogleTest, how a case launches a program built here,
# what a failure says first while main.cpp is changed, the facts the Python
# cases read, add_case() and add_output_case(), which wraps it. The tools
# the cases need are in cmake/tools.cmake.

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

# While main.cpp is not the program the golden files and the lesson's steps
# were recorded from, every failure that e2e.py or check.cmake reports says
# first how to put it back (note), and so does the end of a run in which a
# test failed.
set(note "")
if(main_changed)
    set(differs "main.cpp differs from the program the tests check")
    set(note "${differs}. To put it back: ${put_back} \
(only for a change meant to stay: cmake --workflow --preset update-expected)")
    set(run_end "${differs}, so a test of its run may fail for that alone.")
    if(why_no_edits)
        set(run_end "While main.cpp is changed there, the tests of its run fail, as they should.")
    endif()
    # CTest writes Testing/Temporary/LastTestsFailed.log (in a dashboard run,
    # LastTestsFailed_TAG.log too) before the post-test command, and only in a
    # run with a failure, leaving an older one be: this run's is newer than the
    # file the pre-test command touched. (No file(GLOB): a [ in the path breaks it.)
    set(testing ${PROJECT_BINARY_DIR}/Testing)
    set(started ${PROJECT_BINARY_DIR}/tests/run-started)
    set(run_end_script ${PROJECT_BINARY_DIR}/tests/run-end.cmake)
    file(CONFIGURE OUTPUT ${run_end_script} @ONLY CONTENT [==[
# The end of a test run (CTestCustom.cmake) in which a test failed: main.cpp is changed, and how to put it back.
set(testing [=[@testing@]=])
set(logs LastTestsFailed.log)
if(EXISTS "${testing}/TAG")
    file(STRINGS "${testing}/TAG" tag LIMIT_COUNT 1)
    list(APPEND logs "LastTestsFailed_${tag}.log")
endif()
foreach(log IN LISTS logs)
    set(log "${testing}/Temporary/${log}")
    if(EXISTS "${log}" AND "${log}" IS_NEWER_THAN [=[@started@]=])
        execute_process(COMMAND [=[@CMAKE_COMMAND@]=] -E echo [=[@run_end@]=] [=[To put main.cpp back: @put_back@]=])
        break()
    endif()
endforeach()
]==])
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CTestCustom.cmake @ONLY CONTENT [==[
set(CTEST_CUSTOM_PRE_TEST [=["@CMAKE_COMMAND@" -E touch "@started@"]=])
set(CTEST_CUSTOM_POST_TEST [=["@CMAKE_COMMAND@" -P "@run_end_script@"]=])
]==])
else()
    file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake "")
endif()

# The seconds a program built here may run in a case (check.cmake, e2e.py),
# and the exit status of a case that reports itself skipped.
set(run_timeout 60)
set(skip_code 77)

# The facts the Python cases read (tests/e2e.py), on its command line after
# the case's name: each KEY=VALUE, a list as one KEY=VALUE an item, and the
# tables of the tools, their packages and the edits as KEY.NAME=VALUE. A ; of
# the note (a line to put back) stays in it.
string(REPLACE ";" "\\;" note_fact "${note}")
set(facts source=${PROJECT_SOURCE_DIR} cmake=${CMAKE_COMMAND} cpack=${CMAKE_CPACK_COMMAND}
          cxx=${CMAKE_CXX_COMPILER} compiler=${CMAKE_CXX_COMPILER_ID} windows=${WIN32} timeout=${run_timeout}
          program=$<TARGET_FILE:swapdemo> note=${note_fact} version=${PROJECT_VERSION}
          zip=${package_file} zip_epoch_fallback=${CPACK_SWAPDEMO_EPOCH_FALLBACK} lesson=${lesson_page}
          steps=${steps_file} skip_code=${skip_code})
list(TRANSFORM launch PREPEND launcher= OUTPUT_VARIABLE launcher)
list(TRANSFORM package_files PREPEND package_files= OUTPUT_VARIABLE package_files_facts)
list(APPEND facts ${launcher} ${package_files_facts} "objects=$<JOIN:$<TARGET_OBJECTS:swapdemo>,$<SEMICOLON>objects=>")
if(NOT WIN32)
    list(APPEND facts "objects=$<JOIN:$<TARGET_OBJECTS:console>,$<SEMICOLON>objects=>")
endif()
if(WIN32)
    list(APPEND facts title_check=$<TARGET_FILE:titlecheck>)
endif()
if(TARGET baseline)
    list(APPEND facts baseline=$<TARGET_FILE:baseline>)
endif()
foreach(tool IN LISTS tools)
    if(${tool})
        list(APPEND facts tools.${tool}=${${tool}})
    endif()
    list(APPEND facts packages.${tool}=${package_of_${tool}})
endforeach()
# No edit is built while README's exercise is in main.cpp.
foreach(edit golden source IN ZIP_LISTS edit_names goldens edit_sources)
    list(APPEND facts goldens.${edit}=${golden} edit_sources.${edit}=${source})
    if(NOT why_no_edits)
        list(APPEND facts edit_programs.${edit}=$<TARGET_FILE:edit-${edit}>)
    endif()
endforeach()

# add_case(NAME [RUNS] [QUIET] [CONFIGS config...] [NEEDS tool...]
#          [SLOW] [NEEDS_EDITS] [NEEDS_RECORDED_MAIN] [PYTHON tool] [TIMEOUT seconds]
#          [COMMAND command...])
# A test that runs COMMAND; with no COMMAND, the function of tests/e2e.py
# named after the case (native.pipe: case_pipe), with PYTHON
# (Python3_EXECUTABLE unless given), which reports itself skipped at run
# time by exiting with skip_code. When a tool in NEEDS was not found, the
# test reports itself skipped and names the package to install; strict
# (SWAPDEMO_STRICT), configure fails instead, unless the tool was taken away
# on purpose. Each case is labelled with the tools it needs.
#   RUNS: the case launches a program built here, so it needs what launches
#         it too (and, under Wine, the fixture that sets up its prefix), and
#         gets a time limit of 120 s.
#   TIMEOUT: its time limit, in seconds, in place of that.
#   CONFIGS: only builds of these configurations have the case.
#   SLOW: labelled slow, so that the test workflow leaves the case to the
#         lesson workflow (CMakePresets.json), which runs the slow ones alone.
#   QUIET: a skip is told in the test's own output alone (ctest -V), not
#         at configure: for a case a teacher's build skips (windows-host.*).
#   NEEDS_EDITS: the case needs swap's parameters as main.cpp ships
#         them (to build the edits or the routine's test, or to measure the
#         program the golden file was recorded from): while no edit can be
#         made of main.cpp, it fails at once, saying why (why_no_edits).
#   NEEDS_RECORDED_MAIN: the case compares what was recorded from main.cpp
#         (the edits' golden files, README's answers) with main.cpp: while
#         main.cpp differs from it, it reports itself skipped, saying so and
#         how to put it back, rather than show another question's answer.
function(add_case name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS;QUIET;SLOW;NEEDS_EDITS;NEEDS_RECORDED_MAIN" "PYTHON;TIMEOUT"
                          "CONFIGS;NEEDS;COMMAND")
    set(fixtures "")
    set(skips "")
    set(configurations "")
    if(arg_CONFIGS)
        get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
        if(multi_config)
            set(configurations CONFIGURATIONS ${arg_CONFIGS})
        elseif(NOT CMAKE_BUILD_TYPE IN_LIST arg_CONFIGS)
            return()
        endif()
    endif()
    set(e2e FALSE)
    if(NOT arg_COMMAND)
        set(e2e TRUE)
        if(NOT arg_PYTHON)
            set(arg_PYTHON Python3_EXECUTABLE)
        endif()
        set(arg_COMMAND ${${arg_PYTHON}} ${PROJECT_SOURCE_DIR}/tests/e2e.py ${name} ${facts})
        list(PREPEND arg_NEEDS ${arg_PYTHON})
    endif()
    if(arg_RUNS)
        list(APPEND arg_NEEDS ${launch_needs})
        set(fixtures ${launch_fixture})
    endif()
    set(missing "")
    foreach(tool IN LISTS arg_NEEDS)
        if(tool IN_LIST taken_away AND ${tool})
            message(SEND_ERROR "${name}: ${tool} was taken away, yet found")
        elseif(NOT ${tool})
            list(APPEND missing "${package_of_${tool}}")
            if(SWAPDEMO_STRICT AND NOT tool IN_LIST taken_away)
                message(SEND_ERROR "${name} lacks ${tool}: install ${package_of_${tool}}")
            endif()
        endif()
    endforeach()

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
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${skips}" ${configurations})
        set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
    else()
        add_test(NAME ${name} COMMAND ${arg_COMMAND} ${configurations})
        # No __pycache__ in the sources, which may be read-only.
        set_tests_properties(${name} PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
        if(e2e)
            set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${skip_code})
        endif()
        if(arg_TIMEOUT)
            set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
        elseif(arg_RUNS)
            set_tests_properties(${name} PROPERTIES TIMEOUT 120)
        endif()
        if(fixtures)
            set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
        endif()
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
# checks, showing each line that differs. This build's CMake runs it, and
# PROGRAM as a case launches it; or the CMAKE given (the command that
# starts it: a Windows CMake under Wine) runs it, and PROGRAM itself.
function(add_output_case name golden_file program)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "CMAKE")
    set(run ${program})
    if(NOT arg_CMAKE)
        set(arg_CMAKE ${CMAKE_COMMAND})
        set(run ${launch} ${program})
    endif()
    add_case(${name} RUNS ${arg_UNPARSED_ARGUMENTS}
             COMMAND ${arg_CMAKE} -D name=${name} -D golden=${golden_file} -D crlf=${WIN32} -D timeout=${run_timeout}
                     -D note=${note_fact} -P ${CMAKE_CURRENT_SOURCE_DIR}/check.cmake -- ${run})
endfunction()
