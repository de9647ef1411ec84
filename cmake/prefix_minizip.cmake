cmake_minimum_required(VERSION 3.25)
# Renames every global symbol that minizip's objects define to deviva_mz_*
# throughout the static library ARCHIVE (its references too), through a map
# of the names (MAP) for objcopy --redefine-syms.
#   cmake -DNM=... -DOBJCOPY=... -DARCHIVE=... -DOBJECTS="a.o|b.o" -DMAP=... -P prefix_minizip.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(map "")
foreach(object IN LISTS objects)
    execute_process(COMMAND ${NM} -g --defined-only ${object} OUTPUT_VARIABLE symbols
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Z] [A-Za-z_][A-Za-z0-9_]*" found "${symbols}")
    foreach(line IN LISTS found)
        string(REGEX REPLACE "^.* " "" name "${line}")
        if(NOT name MATCHES "^deviva_mz_")
            string(APPEND map "${name} deviva_mz_${name}\n")
        endif()
    endforeach()
endforeach()
if(map STREQUAL "")
    message(FATAL_ERROR "no minizip symbol found in ${OBJECTS}")
endif()
file(WRITE "${MAP}" "${map}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${MAP} ${ARCHIVE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJCOPY} could not rename minizip's symbols in ${ARCHIVE}")
endif()
