# Installation: the header, the shared library (SONAME libdeVivA.so.MAJOR with
# its links), the deviva tool and its manual page, a CMake package giving
# deVivA::deVivA, and a pkg-config file. minizip and zlib are linked into the
# library privately, so a consumer of the shared library needs nothing else.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEVIVA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/deVivA" CACHE STRING
    "Where the CMake package files go, below the prefix")

install(TARGETS deVivA EXPORT deVivATargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/deVivA.h include/deVivA_c.h include/deVivA_version.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
    # The C exports for MSVC users, who make an import library of them.
    install(FILES cmake/deVivA_c.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT deVivATargets NAMESPACE deVivA:: DESTINATION ${DEVIVA_INSTALL_CMAKEDIR})
if(BUILD_SHARED_LIBS)
    set(DEVIVA_STATIC_PACKAGE FALSE)
    # What a static link of the library would need (Libs.private).
    set(DEVIVA_PC_LIBS_PRIVATE "-lz -lbz2 -llzma -lzstd -lstdc++ -lm -pthread")
    if(TARGET deviva_isal)
        string(PREPEND DEVIVA_PC_LIBS_PRIVATE "-lisal ")
    endif()
    set(DEVIVA_PC_CFLAGS "")
else()
    set(DEVIVA_STATIC_PACKAGE TRUE) # DEVIVA_PC_LIBS_PRIVATE and _CFLAGS: cmake/static.cmake
endif()
configure_package_config_file(cmake/deVivAConfig.cmake.in
    ${PROJECT_BINARY_DIR}/deVivAConfig.cmake
    INSTALL_DESTINATION ${DEVIVA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/deVivAConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/deVivAConfig.cmake ${PROJECT_BINARY_DIR}/deVivAConfigVersion.cmake
    DESTINATION ${DEVIVA_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so that it stays
# right for any `cmake --install --prefix` and for staged (DESTDIR) installs.
set(_deviva_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${_deviva_pc_dir}")
    set(DEVIVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH _deviva_pc_up "/${_deviva_pc_dir}" "/")
    string(REGEX REPLACE "/$" "" _deviva_pc_up "${_deviva_pc_up}")
    set(DEVIVA_PC_PREFIX "\${pcfiledir}/${_deviva_pc_up}")
endif()
foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
        set(DEVIVA_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
    else()
        set(DEVIVA_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
    endif()
endforeach()
configure_file(cmake/deVivA.pc.in ${PROJECT_BINARY_DIR}/deVivA.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/deVivA.pc DESTINATION ${_deviva_pc_dir})

if(DEVIVA_BUILD_TOOLS)
    install(TARGETS deviva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES tools/deviva.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES LICENSE CHANGELOG.md docs/usage.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
