# Builds the Windows release again from a copy of the sources in another
# folder and time zone, then compares swapdemo.exe and the zip with this build's, byte for
# byte. On a difference it names the file, and diffoscope (if given) shows where.
# usage: cmake -D source=DIR -D build=DIR -D package=ZIP [-D diffoscope=EXE] -P reproducible.cmake
set(work ${build}/reproduce)
set(copy ${work}/another/checkout)
file(REMOVE_RECURSE ${work})

# The sources as they stand, with their git history (the zip's time stamps
# come from the last commit), but no build tree: neither this build's nor any
# other folder with a CMakeCache.txt in it or one level down.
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
        message(FATAL_ERROR "FAIL reproducible: ${ARGN}\n${out}")
    endif()
endfunction()
run(${CMAKE_COMMAND} -S ${copy} -B ${work}/build --preset windows-x86 -D BUILD_TESTING=OFF)
run(${CMAKE_COMMAND} --build ${work}/build)
# In another time zone, too: zip times are local times.
run(${CMAKE_COMMAND} -E env TZ=JST-9 ${CMAKE_CPACK_COMMAND} --config ${work}/build/CPackConfig.cmake -B ${work}/package)

get_filename_component(zip_name ${package} NAME)
set(differ "")
foreach(pair IN ITEMS "${build}/swapdemo.exe|${work}/build/swapdemo.exe" "${package}|${work}/package/${zip_name}")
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
    message(FATAL_ERROR "FAIL reproducible: a second build in ${work} gives other bytes for: ${differ}")
endif()
file(REMOVE_RECURSE ${work})
message("ok reproducible: swapdemo.exe and ${zip_name} are the same bytes")
