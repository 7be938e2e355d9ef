# The test harness: GoogleTest, how a case launches a program built here, the
# facts the Python cases read, add_case() and add_output_case(). The tools
# the cases need are found in cmake/tools.cmake.

# GoogleTest: an installed package, else Debian's sources (as the cross build needs), else none.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built when no GoogleTest package is found")
find_package(GTest QUIET)
if(GTest_FOUND)
    set(GoogleTest GTest::gtest_main)
elseif(NOT CMAKE_DISABLE_FIND_PACKAGE_GTest AND EXISTS "${GTEST_SOURCE_DIR}/CMakeLists.txt")
    set(BUILD_GMOCK OFF CACHE BOOL "")
    set(INSTALL_GTEST OFF CACHE BOOL "")
    add_subdirectory(${GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF CXX_CLANG_TIDY "")
    set(GoogleTest gtest_main)
endif()

# Taken away on purpose, as in the bare preset: their cases are disabled even when strict.
set(taken_away "")
if(CMAKE_DISABLE_FIND_PACKAGE_GTest)
    list(APPEND taken_away GoogleTest)
endif()
if(CMAKE_DISABLE_FIND_PACKAGE_Python3)
    list(APPEND taken_away Python3_EXECUTABLE)
endif()

# Cases are named after the build they test: native.NAME, windows-x86.NAME.
set(build native)
if(WIN32)
    set(build windows-x86)
endif()

string(REGEX MATCH "-fsanitize" sanitized "${CMAKE_CXX_FLAGS}")  # the sanitize preset's build

# How a case launches a program built here: directly, or under Wine with a prefix of this build's own,
# which the fixture "wine" sets up first.
set(launch ${CMAKE_CROSSCOMPILING_EMULATOR})
set(launch_needs "")
if(CMAKE_CROSSCOMPILING)
    set(launch_needs WINE_PROGRAM WINESERVER_PROGRAM)
    # Debian's wine is a script that needs the 32-bit loader of wine32.
    if(IS_DIRECTORY ${wine_dir})
        list(APPEND launch_needs WINE32_LOADER)
    endif()
endif()

# Time limits in seconds: one run of a program built here, and a case (RUNS) that launches such runs.
set(run_timeout 60)
set(case_timeout 120)

# The facts the Python cases read (tests/cases.py's Facts), a JSON file for each configuration: what the
# build knows of where it put what it built, and what it found. Its strings are paths and names, quoted as
# they are: CMake writes paths with /, and cmake/folder-check.cmake refuses a folder with a ".
set(objects $<TARGET_OBJECTS:swapdemo>)
if(NOT WIN32)
    list(APPEND objects $<TARGET_OBJECTS:console>)
endif()
foreach(var IN ITEMS launch package_files)
    list(TRANSFORM ${var} REPLACE "^(.+)$" "\"\\1\"" OUTPUT_VARIABLE json)
    list(JOIN json ", " ${var}_json)
endforeach()
list(TRANSFORM recorded_programs REPLACE "^([^=]*)=(.*)$" "\"\\1\": \"\\2\"" OUTPUT_VARIABLE json)
list(JOIN json ", " recorded_json)
string(CONFIGURE [=[{
  "cmake": "@CMAKE_COMMAND@", "cxx": "@CMAKE_CXX_COMPILER@", "timeout": @run_timeout@,
  "program": "$<TARGET_FILE:swapdemo>", "objects": ["$<JOIN:@objects@,", ">"], "launcher": [@launch_json@],
  "windows": $<IF:$<BOOL:@WIN32@>,true,false>, "strict": $<IF:$<BOOL:@SWAPDEMO_STRICT@>,true,false>,
  "title_check": "$<$<TARGET_EXISTS:titlecheck>:$<TARGET_FILE:titlecheck>>",
  "baseline": "$<$<TARGET_EXISTS:baseline>:$<TARGET_FILE:baseline>>", "version": "@PROJECT_VERSION@",
  "lesson": "@lesson_page@", "lesson_programs": {@recorded_json@},
  "zip": "@package_file@", "package_files": [@package_files_json@],
  "zip_epoch_fallback": "@CPACK_SWAPDEMO_EPOCH_FALLBACK@"
}
]=] facts @ONLY)
set(facts_file ${CMAKE_CURRENT_BINARY_DIR}/facts-$<CONFIG>.json)
file(GENERATE OUTPUT ${facts_file} CONTENT "${facts}")

# add_case(NAME [RUNS] [CONFIGS config...] [NEEDS tool...] [LABELS label...] [PYTHON tool] [COMMAND command...])
# A test that runs COMMAND, or else the function of tests/cases.py named after the case (native.pipe:
# case_pipe) with PYTHON (Python3_EXECUTABLE unless given), the facts file and the tools in NEEDS; exit
# status 77 is a skip. A case whose tool was not found is disabled; when strict, configure fails instead,
# naming the package, unless the tool was taken away on purpose.
#   RUNS: it launches a program built here: it needs what launches it, and gets case_timeout.
#   LABELS: the test presets choose by them: slow (the lesson workflow's, not the test workflow's), and
#           windows-host (the windows-host workflow's, not the release's).
#   CONFIGS: only builds of these configurations have the case.
function(add_case name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS" "PYTHON" "CONFIGS;NEEDS;LABELS;COMMAND")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    set(configurations "")
    if(arg_CONFIGS AND multi_config)
        set(configurations CONFIGURATIONS ${arg_CONFIGS})
    elseif(arg_CONFIGS AND NOT CMAKE_BUILD_TYPE IN_LIST arg_CONFIGS)
        return()
    endif()
    if(NOT arg_COMMAND AND NOT arg_PYTHON)
        set(arg_PYTHON Python3_EXECUTABLE)
    endif()
    list(PREPEND arg_NEEDS ${arg_PYTHON})
    if(arg_RUNS)
        list(APPEND arg_NEEDS ${launch_needs})
    endif()
    set(missing FALSE)
    set(tool_facts "")
    foreach(tool IN LISTS arg_NEEDS)
        if(tool IN_LIST taken_away AND ${tool})
            message(SEND_ERROR "${name}: ${tool} was taken away, yet found")
        elseif(${tool})
            list(APPEND tool_facts ${tool}=${${tool}})
        else()
            set(missing TRUE)
            if(SWAPDEMO_STRICT AND NOT tool IN_LIST taken_away)
                message(SEND_ERROR "${name} lacks ${tool}: install ${package_of_${tool}}")
            endif()
        endif()
    endforeach()
    if(missing)
        set(arg_COMMAND ${CMAKE_COMMAND} -E false)
    elseif(NOT arg_COMMAND)
        set(arg_COMMAND ${${arg_PYTHON}} ${PROJECT_SOURCE_DIR}/tests/cases.py ${name} ${facts_file} ${tool_facts})
    endif()
    add_test(NAME ${name} COMMAND ${arg_COMMAND} ${configurations})
    # No __pycache__ in the sources, which may be read-only.
    set_tests_properties(${name} PROPERTIES DISABLED ${missing} SKIP_RETURN_CODE 77 LABELS "${arg_LABELS}"
                         ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
    if(arg_RUNS)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${case_timeout} FIXTURES_REQUIRED wine)
    endif()
endfunction()

if(CMAKE_CROSSCOMPILING)
    add_case(${build}.wine-prefix NEEDS ${launch_needs} COMMAND ${launch} wineboot --init)
    # Stops the prefix's wine server (-k), then waits for it to end (-w); $0 is its path.
    add_case(${build}.wine-shutdown NEEDS ${launch_needs}
             COMMAND env ${WINE_ENVIRONMENT} sh -c "\"$0\" -k 2>/dev/null; \"$0\" -w" ${WINESERVER_PROGRAM})
    set_tests_properties(${build}.wine-prefix PROPERTIES FIXTURES_SETUP wine)
    set_tests_properties(${build}.wine-shutdown PROPERTIES FIXTURES_CLEANUP wine)
endif()

# add_output_case(NAME GOLDEN PROGRAM SOURCE [add_case arguments] [CMAKE cmake...]): PROGRAM, built of
# SOURCE, prints GOLDEN's bytes (check.cmake). This build's CMake runs check.cmake, which launches PROGRAM;
# or the CMAKE given (a Windows CMake under Wine) runs it, and PROGRAM itself.
function(add_output_case name golden_file program source)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "CMAKE")
    set(run ${program})
    if(NOT arg_CMAKE)
        set(arg_CMAKE ${CMAKE_COMMAND})
        set(run ${launch} ${program})
    endif()
    add_case(${name} RUNS ${arg_UNPARSED_ARGUMENTS}
             COMMAND ${arg_CMAKE} -D name=${name} -D golden=${golden_file} -D crlf=${WIN32} -D source=${source}
                     "-Dprogram=${run}" -D timeout=${run_timeout} -P ${CMAKE_CURRENT_SOURCE_DIR}/check.cmake)
endfunction()
