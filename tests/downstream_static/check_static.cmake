# Builds this source tree as a static library (BUILD_SHARED_LIBS=OFF), installs
# it into a fresh prefix, checks what lands there (libdeVivA.a, the headers, no
# minizip symbol under its own name, pkg-config's static flags), then builds
# tests/downstream_static against it, beside Debian's libminizip, through
# find_package and through pkg-config, and runs it. Run by CTest as
# deviva_static_consumer.
cmake_minimum_required(VERSION 3.25)

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${out}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(build "${WORK_DIR}/build")
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run_step("configuring the static library" ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}"
    -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    -DDEVIVA_BUILD_TESTS=OFF -DDEVIVA_BUILD_TOOLS=OFF -DDEVIVA_BUILD_EXAMPLES=OFF
    -DDEVIVA_ISAL=${ISAL} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
run_step("building the static library" ${CMAKE_COMMAND} --build "${build}" --parallel 4)
run_step("installing the static library" ${CMAKE_COMMAND} --install "${build}" --prefix "${prefix}")

foreach(file "${INCLUDEDIR}/deVivA.h" "${INCLUDEDIR}/deVivA_c.h" "${INCLUDEDIR}/deVivA_version.h"
        "${LIBDIR}/libdeVivA.a" "${LIBDIR}/pkgconfig/deVivA.pc"
        "${LIBDIR}/cmake/deVivA/deVivAConfig.cmake")
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
file(GLOB shared "${prefix}/${LIBDIR}/libdeVivA.so*")
if(shared)
    message(SEND_ERROR "a static build installed ${shared}")
endif()

# No global symbol of the archive is one that libminizip defines.
run_step("nm" ${NM} -g --defined-only "${prefix}/${LIBDIR}/libdeVivA.a")
set(ours "${step_output}")
run_step("nm" ${NM} -D --defined-only "${MINIZIP_LIBRARY}")
string(REGEX MATCHALL " [TDBR] [A-Za-z_][A-Za-z0-9_]*" theirs "${step_output}")
foreach(symbol IN LISTS theirs)
    string(REGEX REPLACE "^ [TDBR] " "" symbol "${symbol}")
    if(ours MATCHES " [TDBRW] ${symbol}\n")
        message(SEND_ERROR "libdeVivA.a defines ${symbol}, as ${MINIZIP_LIBRARY} does")
    endif()
endforeach()

set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
run_step("pkg-config" ${PKG_CONFIG} --cflags deVivA)
if(NOT step_output MATCHES "-DDEVIVA_STATIC")
    message(SEND_ERROR "pkg-config --cflags says ${step_output}")
endif()
run_step("pkg-config" ${PKG_CONFIG} --static --libs deVivA)
foreach(library -ldeVivA -lz -lbz2 -llzma -lzstd)
    if(NOT step_output MATCHES "${library}( |\n|$)")
        message(SEND_ERROR "pkg-config --static --libs names no ${library}: ${step_output}")
    endif()
endforeach()
if(ISAL AND NOT step_output MATCHES "-lisal")
    message(SEND_ERROR "pkg-config --static --libs names no -lisal: ${step_output}")
endif()

foreach(via IN ITEMS cmake pkg-config)
    set(consumer "${WORK_DIR}/consumer-${via}")
    run_step("configuring the consumer (${via})" ${CMAKE_COMMAND} -S "${DOWNSTREAM_DIR}"
        -B "${consumer}" -G "${GENERATOR}" -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
        -DDOWNSTREAM_VIA=${via} -DCMAKE_PREFIX_PATH=${prefix} -DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG})
    run_step("building the consumer (${via})" ${CMAKE_COMMAND} --build "${consumer}")
    run_step("readelf" ${READELF} -d "${consumer}/downstream_static")
    if(step_output MATCHES "libdeVivA")
        message(SEND_ERROR "the consumer (${via}) needs a shared libdeVivA:\n${step_output}")
    endif()
    file(MAKE_DIRECTORY "${consumer}/run")
    run_step("running the consumer (${via})" "${consumer}/downstream_static" "${consumer}/run")
    if(NOT step_output STREQUAL "ours.txt theirs.txt\n")
        message(SEND_ERROR "the consumer (${via}) said: ${step_output}")
    endif()
    message(STATUS "the static consumer through ${via}: built beside libminizip, ran")
endforeach()
