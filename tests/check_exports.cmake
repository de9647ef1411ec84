cmake_minimum_required(VERSION 3.25)
# Checks that the shared library exports the three classes' members, vtables and
# type information, the public types of namespace deviva and the C functions
# (deviva_*), and nothing else: no internal function, and none of the standard
# library's weak template instances (the version script keeps them local).
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found_classes "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.*)$")
        continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(name MATCHES "^(vtable for |typeinfo for |typeinfo name for )?(doRaz|reRuvOzoz|duVovOrara)(::|$)")
        list(APPEND found_classes "${CMAKE_MATCH_2}")
    elseif(name MATCHES "^(vtable for |typeinfo for |typeinfo name for )?deviva::" OR
           name MATCHES "^deviva_[a-z0-9_]+$")
        # a public type of namespace deviva, or a C function
    else()
        message(SEND_ERROR "unexpected export: ${kind} ${name}")
    endif()
endforeach()
foreach(class doRaz reRuvOzoz duVovOrara)
    if(NOT class IN_LIST found_classes)
        message(SEND_ERROR "${class} is not exported")
    endif()
endforeach()
foreach(required "reRuvOzoz::copyFromZip" "duVovOrara::copyToZip" "duVovOrara::stringToZip" "vtable for reRuvOzoz" "typeinfo for duVovOrara" "deviva_version"
        "deviva_reader_open" "deviva_writer_open" "deviva_stream_read" "deviva_free")
    string(FIND "${symbols}" "${required}" at)
    if(at EQUAL -1)
        message(SEND_ERROR "missing export: ${required}")
    endif()
endforeach()
