# The libraries behind the decoders of bzip2 (method 12), LZMA (14), Zstandard
# (93) and xz (95), as one interface target, deviva_codecs, linked into deVivA
# only.
#
# Linux and other hosts: Debian's libbz2, liblzma and libzstd (libbz2-dev,
# liblzma-dev, libzstd-dev), all required.
#
# Windows: their decoders compiled from Debian's source packages into static
# libraries with hidden symbols, inside deVivA.dll (which exports nothing but
# the library's own interface). The sources come from DEVIVA_CODEC_SOURCE_DIR
# (bzip2-source, xz-source and zstd-source below it), fetched once into
# .cache/ by fetch-codec-sources.sh; as for minizip, configuring changes
# nothing on the machine (scripts/deps.sh's deviva_fetch_codec_sources, which
# scripts/windows-test.sh calls first, sets apt up for it).

set(DEVIVA_CODEC_SOURCES
    src/archive/codecs/bzip2.cpp
    src/archive/codecs/lzma.cpp
    src/archive/codecs/xz.cpp
    src/archive/codecs/zstd.cpp)
add_library(deviva_codecs INTERFACE)

if(NOT WIN32)
    find_package(BZip2 REQUIRED)
    find_package(LibLZMA REQUIRED)
    if(LIBLZMA_VERSION_STRING VERSION_LESS 5.4)
        # LZMA_FILTER_LZMA1EXT: an LZMA stream that ends at its stated size.
        message(FATAL_ERROR "liblzma ${LIBLZMA_VERSION_STRING} is older than 5.4")
    endif()
    find_path(DEVIVA_ZSTD_INCLUDE_DIR zstd.h REQUIRED)
    find_library(DEVIVA_ZSTD_LIBRARY zstd REQUIRED)
    target_include_directories(deviva_codecs INTERFACE ${DEVIVA_ZSTD_INCLUDE_DIR})
    target_link_libraries(deviva_codecs INTERFACE BZip2::BZip2 LibLZMA::LibLZMA
        ${DEVIVA_ZSTD_LIBRARY})
    message(STATUS "deVivA: bzip2, LZMA, xz and Zstandard through ${BZIP2_LIBRARIES}, "
        "${LIBLZMA_LIBRARY} and ${DEVIVA_ZSTD_LIBRARY}")
    return()
endif()

set(DEVIVA_CODEC_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache" CACHE PATH
    "A folder holding the unpacked bzip2-source, xz-source and zstd-source trees of the Windows build")
set(_deviva_bzip2 "${DEVIVA_CODEC_SOURCE_DIR}/bzip2-source")
set(_deviva_xz "${DEVIVA_CODEC_SOURCE_DIR}/xz-source")
set(_deviva_zstd "${DEVIVA_CODEC_SOURCE_DIR}/zstd-source")
if(NOT EXISTS "${_deviva_bzip2}/bzlib.c" OR NOT EXISTS "${_deviva_xz}/src/liblzma/api/lzma.h"
        OR NOT EXISTS "${_deviva_zstd}/lib/zstd.h")
    message(STATUS "Fetching the bzip2, xz-utils and libzstd sources into ${DEVIVA_CODEC_SOURCE_DIR}")
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/fetch-codec-sources.sh" "${DEVIVA_CODEC_SOURCE_DIR}"
        RESULT_VARIABLE _deviva_fetch_result)
    if(NOT _deviva_fetch_result EQUAL 0)
        message(FATAL_ERROR "Could not fetch the codec sources (see above for what to run). "
            "Or set DEVIVA_CODEC_SOURCE_DIR to a folder holding them.")
    endif()
endif()

# Each library: its own sources only, their warnings not ours (-w, SYSTEM).
function(deviva_codec_library target)
    add_library(${target} STATIC ${ARGN})
    target_compile_options(${target} PRIVATE -w)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden
        POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(deviva_codecs INTERFACE ${target})
endfunction()

# libbz2: decompress.c and the tables and Huffman code it uses; bzlib.c holds
# the compressing entry points too, which need compress.c and blocksort.c.
deviva_codec_library(deviva_bzip2
    "${_deviva_bzip2}/bzlib.c"
    "${_deviva_bzip2}/decompress.c"
    "${_deviva_bzip2}/huffman.c"
    "${_deviva_bzip2}/crctable.c"
    "${_deviva_bzip2}/randtable.c"
    "${_deviva_bzip2}/compress.c"
    "${_deviva_bzip2}/blocksort.c")
target_include_directories(deviva_bzip2 SYSTEM PUBLIC "${_deviva_bzip2}")
# On Windows bzlib.h declares pointers for loading libbz2.dll at run time
# unless BZ_EXPORT asks for the functions themselves; it includes windows.h.
target_compile_definitions(deviva_bzip2 PUBLIC BZ_EXPORT WIN32_LEAN_AND_MEAN NOMINMAX)

# liblzma: the xz stream decoder with its block, index and check code, the
# LZMA1 and LZMA2 decoders, and the decoders of the other filters an xz stream
# may name (delta and the branch converters), so that Windows reads what
# Debian's liblzma reads. No encoder, no threads.
set(_deviva_lzma "${_deviva_xz}/src/liblzma")
deviva_codec_library(deviva_lzma
    "${_deviva_lzma}/check/check.c"
    "${_deviva_lzma}/check/crc32_fast.c"
    "${_deviva_lzma}/check/crc32_table.c"
    "${_deviva_lzma}/check/crc64_fast.c"
    "${_deviva_lzma}/check/crc64_table.c"
    "${_deviva_lzma}/check/sha256.c"
    "${_deviva_lzma}/common/block_decoder.c"
    "${_deviva_lzma}/common/block_header_decoder.c"
    "${_deviva_lzma}/common/block_util.c"
    "${_deviva_lzma}/common/common.c"
    "${_deviva_lzma}/common/filter_common.c"
    "${_deviva_lzma}/common/filter_decoder.c"
    "${_deviva_lzma}/common/filter_flags_decoder.c"
    "${_deviva_lzma}/common/index_hash.c"
    "${_deviva_lzma}/common/stream_decoder.c"
    "${_deviva_lzma}/common/stream_flags_common.c"
    "${_deviva_lzma}/common/stream_flags_decoder.c"
    "${_deviva_lzma}/common/vli_decoder.c"
    "${_deviva_lzma}/common/vli_size.c"
    "${_deviva_lzma}/delta/delta_common.c"
    "${_deviva_lzma}/delta/delta_decoder.c"
    "${_deviva_lzma}/lz/lz_decoder.c"
    "${_deviva_lzma}/lzma/lzma_decoder.c"
    "${_deviva_lzma}/lzma/lzma2_decoder.c"
    "${_deviva_lzma}/simple/simple_coder.c"
    "${_deviva_lzma}/simple/simple_decoder.c"
    "${_deviva_lzma}/simple/arm.c"
    "${_deviva_lzma}/simple/arm64.c"
    "${_deviva_lzma}/simple/armthumb.c"
    "${_deviva_lzma}/simple/ia64.c"
    "${_deviva_lzma}/simple/powerpc.c"
    "${_deviva_lzma}/simple/sparc.c"
    "${_deviva_lzma}/simple/x86.c")
target_include_directories(deviva_lzma SYSTEM PUBLIC "${_deviva_lzma}/api")
target_include_directories(deviva_lzma PRIVATE
    "${_deviva_lzma}/common" "${_deviva_lzma}/check" "${_deviva_lzma}/lz"
    "${_deviva_lzma}/rangecoder" "${_deviva_lzma}/lzma" "${_deviva_lzma}/delta"
    "${_deviva_lzma}/simple" "${_deviva_xz}/src/common")
# What xz's own build would find on x86-64 mingw-w64 (it has no config.h here).
target_compile_definitions(deviva_lzma PUBLIC LZMA_API_STATIC)
target_compile_definitions(deviva_lzma PRIVATE
    HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H HAVE___BUILTIN_BSWAPXX
    TUKLIB_FAST_UNALIGNED_ACCESS TUKLIB_SYMBOL_PREFIX=lzma_ HAVE_VISIBILITY=0
    HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
    HAVE_DECODERS HAVE_DECODER_LZMA1 HAVE_DECODER_LZMA2 HAVE_DECODER_DELTA
    HAVE_DECODER_X86 HAVE_DECODER_ARM HAVE_DECODER_ARMTHUMB HAVE_DECODER_ARM64
    HAVE_DECODER_IA64 HAVE_DECODER_POWERPC HAVE_DECODER_SPARC)

# libzstd: lib/decompress and the lib/common files it uses (no legacy
# formats, no threads, no assembly).
set(_deviva_zstd_lib "${_deviva_zstd}/lib")
deviva_codec_library(deviva_zstd
    "${_deviva_zstd_lib}/common/debug.c"
    "${_deviva_zstd_lib}/common/entropy_common.c"
    "${_deviva_zstd_lib}/common/error_private.c"
    "${_deviva_zstd_lib}/common/fse_decompress.c"
    "${_deviva_zstd_lib}/common/xxhash.c"
    "${_deviva_zstd_lib}/common/zstd_common.c"
    "${_deviva_zstd_lib}/decompress/huf_decompress.c"
    "${_deviva_zstd_lib}/decompress/zstd_ddict.c"
    "${_deviva_zstd_lib}/decompress/zstd_decompress.c"
    "${_deviva_zstd_lib}/decompress/zstd_decompress_block.c")
target_include_directories(deviva_zstd SYSTEM PUBLIC "${_deviva_zstd_lib}")
target_include_directories(deviva_zstd PRIVATE "${_deviva_zstd_lib}/common")
target_compile_definitions(deviva_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM
    XXH_NAMESPACE=ZSTD_)
message(STATUS "deVivA: bzip2, LZMA, xz and Zstandard built from ${DEVIVA_CODEC_SOURCE_DIR}")
