# The static library (-DBUILD_SHARED_LIBS=OFF): libdeVivA.a holds the
# library's objects with those of the file-system layer and of minizip, whose
# global symbols are renamed deviva_mz_* once the archive is made, so that a
# program that also links another minizip (Debian's libminizip) gets each
# its own. Its clients define DEVIVA_STATIC (the target's interface and
# pkg-config's Cflags say so) and link zlib, the codec libraries, ISA-L where
# it was found, and the threads library (the CMake package finds them;
# pkg-config --static names them in Libs.private).
target_sources(deVivA PRIVATE $<TARGET_OBJECTS:deviva_fs> $<TARGET_OBJECTS:deviva_minizip>)
target_compile_definitions(deVivA PUBLIC DEVIVA_STATIC)
# Their include folders and definitions while building; nothing of them is
# exported.
target_link_libraries(deVivA PRIVATE $<BUILD_INTERFACE:deviva_fs_usage>
    $<BUILD_INTERFACE:deviva_minizip_usage> $<BUILD_INTERFACE:deviva_codecs>)
add_library(deviva_fs_usage INTERFACE)
target_include_directories(deviva_fs_usage INTERFACE ${PROJECT_SOURCE_DIR}/src)
add_library(deviva_minizip_usage INTERFACE)
target_include_directories(deviva_minizip_usage INTERFACE
    $<TARGET_PROPERTY:deviva_minizip,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(deviva_minizip_usage INTERFACE
    $<TARGET_PROPERTY:deviva_minizip,INTERFACE_COMPILE_DEFINITIONS>)
if(WIN32)
    target_link_libraries(deVivA PUBLIC bcrypt)
endif()
# What a client links besides: zlib and the threads library through their
# CMake packages, the codecs and ISA-L by name.
target_link_libraries(deVivA PUBLIC ZLIB::ZLIB Threads::Threads)
set(DEVIVA_PC_LIBS_PRIVATE "-lz")
if(NOT WIN32)
    target_link_libraries(deVivA PUBLIC $<BUILD_INTERFACE:deviva_codecs>
        $<INSTALL_INTERFACE:bz2> $<INSTALL_INTERFACE:lzma> $<INSTALL_INTERFACE:zstd>)
    string(APPEND DEVIVA_PC_LIBS_PRIVATE " -lbz2 -llzma -lzstd")
endif()
if(TARGET deviva_isal)
    target_link_libraries(deVivA PUBLIC $<BUILD_INTERFACE:deviva_isal> $<INSTALL_INTERFACE:isal>)
    string(PREPEND DEVIVA_PC_LIBS_PRIVATE "-lisal ")
endif()
string(APPEND DEVIVA_PC_LIBS_PRIVATE " -lstdc++ -lm -pthread")
set(DEVIVA_PC_CFLAGS " -DDEVIVA_STATIC")

# minizip's global symbols, read from its objects, renamed in the archive.
add_custom_command(TARGET deVivA POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
        -DARCHIVE=$<TARGET_FILE:deVivA>
        "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:deviva_minizip>,|>"
        -DMAP=${CMAKE_CURRENT_BINARY_DIR}/minizip-symbols.map
        -P ${PROJECT_SOURCE_DIR}/cmake/prefix_minizip.cmake
    VERBATIM)
