cmake_minimum_required(VERSION 3.25)
# Checks that deVivA.dll exports the three classes' members, vtables and type
# information, the public types of namespace deviva and the C functions
# (deviva_*), and nothing of its own besides them (no minizip, zlib or
# internal function). Names in the export table are mangled; c++filt turns them
# into C++. Standard library template instantiations are tolerated if they
# appear.
#   cmake -DLIBRARY=deVivA.dll -DOBJDUMP=... -DCXXFILT=... -P check_exports_win.cmake
if(NOT OBJDUMP)
    find_program(OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
endif()
if(NOT CXXFILT)
    set(CXXFILT x86_64-w64-mingw32-c++filt)
endif()
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

# The names of the "[Ordinal/Name Pointer] Table" of the export section.
string(REPLACE "\n" ";" lines "${dump}")
set(mangled "")
set(inTable FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(inTable TRUE)
    elseif(inTable AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ ]+)$")
        list(APPEND mangled "${CMAKE_MATCH_1}")
    elseif(inTable)
        set(inTable FALSE)
    endif()
endforeach()
list(LENGTH mangled count)
if(count EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} exports nothing")
endif()

string(REPLACE ";" "\n" mangledText "${mangled}")
get_filename_component(name "${LIBRARY}" NAME)
set(namesFile "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports")
file(WRITE "${namesFile}" "${mangledText}\n")
execute_process(COMMAND ${CXXFILT} INPUT_FILE "${namesFile}" OUTPUT_VARIABLE demangledText
    RESULT_VARIABLE result)
file(REMOVE "${namesFile}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
endif()
string(REGEX REPLACE "\n$" "" demangledText "${demangledText}")
string(REPLACE "\n" ";" demangled "${demangledText}")
list(LENGTH demangled demangledCount)
if(NOT demangledCount EQUAL count)
    message(FATAL_ERROR "${CXXFILT} gave ${demangledCount} names for ${count}")
endif()

set(found_classes "")
foreach(symbol IN LISTS demangled)
    if(symbol MATCHES "^(vtable for |typeinfo for |typeinfo name for )?(doRaz|reRuvOzoz|duVovOrara)(::|$)")
        list(APPEND found_classes "${CMAKE_MATCH_2}")
    elseif(symbol MATCHES "^(vtable for |typeinfo for |typeinfo name for )?deviva::" OR
           symbol MATCHES "^deviva_[a-z0-9_]+$")
        # a public type of namespace deviva, or a C function
    elseif(symbol MATCHES "^(vtable for |typeinfo for |typeinfo name for |[A-Za-z_][A-Za-z0-9_:<>,* ]* )?(std|__gnu_cxx)::")
        # an instantiation of a standard library template
    else()
        message(SEND_ERROR "unexpected export: ${symbol}")
    endif()
endforeach()
foreach(class doRaz reRuvOzoz duVovOrara)
    if(NOT class IN_LIST found_classes)
        message(SEND_ERROR "${class} is not exported")
    endif()
endforeach()
foreach(required "reRuvOzoz::copyFromZip" "duVovOrara::copyToZip" "duVovOrara::stringToZip"
        "vtable for reRuvOzoz" "typeinfo for duVovOrara" "doRaz::path" "deviva_version"
        "deviva_reader_open" "deviva_writer_open" "deviva_stream_read" "deviva_free")
    string(FIND "${demangledText}" "${required}" at)
    if(at EQUAL -1)
        message(SEND_ERROR "missing export: ${required}")
    endif()
endforeach()
message(STATUS "${count} exports, all of the library's own interface")
