# Installs a build of deVivA into a fresh prefix, checks what lands there (the
# header, the library with its SONAME and links, the tool, the package files),
# then builds tests/downstream against it through find_package and through
# pkg-config and runs it. Run by CTest as deviva_install.
cmake_minimum_required(VERSION 3.25)

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${out}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

# Fails when the file's run path holds the build tree, where another copy of
# the library lies.
function(check_run_path file what)
    run_step("readelf" ${READELF} -d "${file}")
    set(run_path "")
    if(step_output MATCHES "RUNPATH[^[\n]*\\[([^]\n]*)\\]")
        string(REPLACE ":" ";" run_path "${CMAKE_MATCH_1}")
    endif()
    if(BUILD_DIR IN_LIST run_path)
        message(SEND_ERROR "${what} looks for the library in the build tree: ${run_path}")
    endif()
    set(run_path "${run_path}" PARENT_SCOPE)
endfunction()

find_program(READELF readelf REQUIRED)
set(prefix "${WORK_DIR}/prefix")
set(libdir "${prefix}/${LIBDIR}")
file(REMOVE_RECURSE "${WORK_DIR}")

run_step("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
message(STATUS "installed into ${prefix}")

# The files, and the library's links: libdeVivA.so -> .so.MAJOR -> .so.VERSION.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(files "${INCLUDEDIR}/deVivA.h" "${LIBDIR}/libdeVivA.so.${VERSION}"
    "${LIBDIR}/cmake/deVivA/deVivAConfig.cmake" "${LIBDIR}/cmake/deVivA/deVivAConfigVersion.cmake"
    "${LIBDIR}/cmake/deVivA/deVivATargets.cmake" "${LIBDIR}/pkgconfig/deVivA.pc")
if(WITH_TOOL)
    list(APPEND files "${BINDIR}/deviva" "${MANDIR}/man1/deviva.1")
endif()
foreach(file IN LISTS files)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
foreach(link_target IN ITEMS "libdeVivA.so.${major}:libdeVivA.so.${VERSION}" "libdeVivA.so:libdeVivA.so.${major}")
    string(REPLACE ":" ";" pair "${link_target}")
    list(GET pair 0 link)
    list(GET pair 1 target)
    if(NOT IS_SYMLINK "${libdir}/${link}")
        message(FATAL_ERROR "${link} is not a symbolic link")
    endif()
    file(READ_SYMLINK "${libdir}/${link}" points_to)
    if(NOT points_to STREQUAL target)
        message(SEND_ERROR "${link} points to ${points_to}, not ${target}")
    endif()
endforeach()
run_step("readelf" ${READELF} -d "${libdir}/libdeVivA.so.${VERSION}")
if(NOT step_output MATCHES "SONAME[^\n]*\\[libdeVivA\\.so\\.${major}\\]")
    message(SEND_ERROR "the SONAME is not libdeVivA.so.${major}:\n${step_output}")
endif()

# minizip and the file layer are inside the library: nothing static is
# installed and the exported target names no private dependency.
file(GLOB_RECURSE archives "${prefix}/*.a")
if(archives)
    message(SEND_ERROR "static libraries installed: ${archives}")
endif()
file(GLOB targets_files "${libdir}/cmake/deVivA/deVivATargets*.cmake")
foreach(targets_file IN LISTS targets_files)
    file(READ "${targets_file}" text)
    if(text MATCHES "deviva_minizip|deviva_fs|ZLIB|libz")
        message(SEND_ERROR "${targets_file} names a private dependency: ${CMAKE_MATCH_0}")
    endif()
endforeach()

if(WITH_TOOL)
    run_step("the installed tool" "${prefix}/${BINDIR}/deviva" --version)
    if(NOT step_output STREQUAL "deviva ${VERSION}\n")
        message(SEND_ERROR "deviva --version says ${step_output}")
    endif()
    check_run_path("${prefix}/${BINDIR}/deviva" "the installed tool")
    if(NOT run_path MATCHES "^[$]ORIGIN/")
        message(SEND_ERROR "the installed tool's run path is ${run_path}, not $ORIGIN/...")
    endif()
endif()

set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run_step("pkg-config" ${PKG_CONFIG} --modversion deVivA)
if(NOT step_output STREQUAL "${VERSION}\n")
    message(SEND_ERROR "pkg-config says version ${step_output}")
endif()
run_step("pkg-config" ${PKG_CONFIG} --variable=includedir deVivA)
string(STRIP "${step_output}" includedir)
if(NOT EXISTS "${includedir}/deVivA.h")
    message(SEND_ERROR "pkg-config's includedir ${includedir} holds no deVivA.h")
endif()
run_step("pkg-config" ${PKG_CONFIG} --libs deVivA)
if(NOT step_output MATCHES "-ldeVivA")
    message(SEND_ERROR "pkg-config --libs says ${step_output}")
endif()

# The downstream project, once for each way of finding the library; the
# program runs with no library path set, through its run path alone.
foreach(via IN ITEMS cmake pkg-config)
    set(build "${WORK_DIR}/downstream-${via}")
    run_step("configuring the downstream project (${via})" ${CMAKE_COMMAND} -S "${DOWNSTREAM_DIR}"
        -B "${build}" -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX} -DDOWNSTREAM_VIA=${via}
        -DCMAKE_PREFIX_PATH=${prefix} -DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG})
    run_step("building the downstream project (${via})" ${CMAKE_COMMAND} --build "${build}")
    check_run_path("${build}/downstream" "downstream (${via})")
    run_step("running downstream (${via})" "${build}/downstream" "${WORK_DIR}/${via}.zip")
    if(NOT step_output STREQUAL "hello.txt\nbin/downstream\n")
        message(SEND_ERROR "downstream (${via}) listed: ${step_output}")
    endif()
    run_step("unzip -t on what downstream (${via}) wrote" ${UNZIP} -tqq "${WORK_DIR}/${via}.zip")
    message(STATUS "downstream through ${via}: built, ran, listed hello.txt and bin/downstream")
endforeach()

# The version file: the same major version only, neither the next nor an
# earlier one.
math(EXPR next_major "${major} + 1")
math(EXPR previous_major "${major} - 1")
foreach(wanted IN ITEMS "${next_major}.0" "${previous_major}.0")
    execute_process(COMMAND ${CMAKE_COMMAND} -S "${DOWNSTREAM_DIR}" -B "${WORK_DIR}/downstream-v${wanted}"
        -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX} -DDOWNSTREAM_VERSION=${wanted}
        -DCMAKE_PREFIX_PATH=${prefix}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(result EQUAL 0 OR NOT out MATCHES "deVivAConfig.cmake, version: ${VERSION}")
        message(SEND_ERROR "find_package(deVivA ${wanted}) did not fail as it should:\n${out}")
    endif()
endforeach()
