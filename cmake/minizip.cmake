# Builds minizip's ioapi.c, zip.c and unzip.c from zlib's contrib/minizip into a
# static library with hidden symbols, linked into deVivA only. The sources come
# from DEVIVA_ZLIB_SOURCE_DIR, or are fetched once into .cache/ by
# fetch-zlib-source.sh from Debian's zlib source package. Configuring changes
# nothing on the machine: when apt is not set up for that, the script says
# what to run (scripts/deps.sh's deviva_fetch_zlib_source, which the scripts
# call before they configure).

if(DEVIVA_ZLIB_SOURCE_DIR)
    set(_deviva_zlib_src "${DEVIVA_ZLIB_SOURCE_DIR}")
else()
    set(_deviva_zlib_src "${PROJECT_SOURCE_DIR}/.cache/zlib-source")
    if(NOT EXISTS "${_deviva_zlib_src}/contrib/minizip/unzip.c")
        message(STATUS "Fetching zlib's contrib/minizip sources into ${_deviva_zlib_src}")
        execute_process(
            COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/fetch-zlib-source.sh" "${_deviva_zlib_src}"
            RESULT_VARIABLE _deviva_fetch_result)
        if(NOT _deviva_fetch_result EQUAL 0)
            message(FATAL_ERROR "Could not fetch the minizip sources (see above for what to "
                "run). Or set DEVIVA_ZLIB_SOURCE_DIR to an unpacked zlib source tree.")
        endif()
    endif()
endif()

set(_deviva_minizip_dir "${_deviva_zlib_src}/contrib/minizip")
foreach(_file ioapi.c zip.c unzip.c ioapi.h zip.h unzip.h)
    if(NOT EXISTS "${_deviva_minizip_dir}/${_file}")
        message(FATAL_ERROR "${_deviva_minizip_dir}/${_file} is missing")
    endif()
endforeach()

# A static library inside the shared one; objects inside the static one
# (cmake/static.cmake).
if(BUILD_SHARED_LIBS)
    set(_deviva_minizip_kind STATIC)
else()
    set(_deviva_minizip_kind OBJECT)
endif()
add_library(deviva_minizip ${_deviva_minizip_kind}
    "${_deviva_minizip_dir}/ioapi.c"
    "${_deviva_minizip_dir}/zip.c"
    "${_deviva_minizip_dir}/unzip.c"
    "${PROJECT_SOURCE_DIR}/cmake/minizip_raw_crc.c")
# SYSTEM: minizip's own warnings are not ours to fix.
target_include_directories(deviva_minizip SYSTEM PUBLIC "${_deviva_minizip_dir}")
# No password is ever passed, so the encryption code is left out.
target_compile_definitions(deviva_minizip PUBLIC NOCRYPT NOUNCRYPT)
# unzip.c reads compressed data 256 KiB at a time instead of 16 KiB: zlib then
# copies into its window once per read rather than nearly every byte it
# inflates (bench/results.md has the figures).
target_compile_definitions(deviva_minizip PRIVATE UNZ_BUFSIZE=262144)
target_compile_options(deviva_minizip PRIVATE -w)
# The library opens every entry in raw mode and hands zipCloseFileInZipRaw64
# the CRC-32 it computed of the entry's bytes (src/archive/add.cpp). zip.c's
# one crc32 call, in zipWriteInFileInZip, would then run over the compressed
# bytes for a value that raw mode never uses; it goes to minizip_raw_crc.c,
# which skips the work. (The definition renames every crc32 token of zip.c, its
# own field and parameter names too, consistently within the file.) unzip.c
# keeps zlib's crc32, with which it checks data.
set_source_files_properties("${_deviva_minizip_dir}/zip.c" PROPERTIES
    COMPILE_DEFINITIONS "crc32=deviva_skipped_crc32")
if(WIN32)
    # ioapi.c casts its 64-bit seek offset to z_off_t, which is a 32-bit long on
    # Windows: an offset past 2 GiB would wrap. ioapi.c calls no zlib function,
    # so widening the type there changes nothing else.
    set_source_files_properties("${_deviva_minizip_dir}/ioapi.c" PROPERTIES
        COMPILE_DEFINITIONS "z_off_t=__int64")
endif()
target_link_libraries(deviva_minizip PUBLIC ZLIB::ZLIB)
set_target_properties(deviva_minizip PROPERTIES
    C_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON)
