# Folder names that CMake itself cannot build in, or with a tab or a line end (which a Makefile's rules
# cannot hold), are refused before anything else fails on them, naming the part to change.
block()
foreach(folder IN ITEMS CMAKE_SOURCE_DIR CMAKE_BINARY_DIR)
    set(folder "${${folder}}")
    string(REGEX REPLACE "[^[]" "" opening "${folder}")
    string(REGEX REPLACE "[^]]" "" closing "${folder}")
    string(LENGTH "${opening}" opening)
    string(LENGTH "${closing}" closing)
    set(problem "")
    if(folder MATCHES "([#;\"]|[$][(])")
        set(problem "'${CMAKE_MATCH_1}'")
        string(REPLACE "$(" "[$][(]" found "${CMAKE_MATCH_1}")  # as a regular expression
        string(REGEX MATCH "[^/]*${found}[^/]*" part "${folder}")
    elseif(folder MATCHES "[\t\n\r]")
        set(problem "a tab or a line end")
        string(REGEX MATCH "[^/]*[\t\n\r][^/]*" part "${folder}")
    elseif(NOT opening EQUAL closing)
        set(problem "a '[' or ']' without its partner")
        string(REGEX MATCH "[^/]*[][][^/]*" part "${folder}")
    endif()
    if(problem)
        message(FATAL_ERROR "swapdemo cannot be built in a folder whose path has ${problem} in it:\n  ${folder}\n"
                            "Rename the folder \"${part}\" so that ${problem} is not in its name, or move the "
                            "project to another folder. Then delete the build folder\n  ${CMAKE_BINARY_DIR}\n"
                            "(in its new place, if it moved) and run the command again.")
    endif()
endforeach()
endblock()
