# What `cmake --install` puts in place, in the GNU directories under the prefix:
#   lib/libmorvex.so.<version> (with its soname link libmorvex.so.<major> and libmorvex.so),
#   lib/libmorvex_client.a (the client helper of C programs), include/morvex/,
#   bin/mxview (and bin/mxserve when it is built), the Python package morvex (when it is
#   built) in lib/python3.<minor>/dist-packages/, lib/cmake/morvex/ (find_package(morvex
#   CONFIG) gives morvex::morvex and morvex::morvex_client), lib/pkgconfig/morvex.pc and
#   morvex-client.pc, and share/doc/morvex/.
# `cpack` (build folder) makes a Debian package of the same tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvex)

# Programs find the library beside them, under any prefix.
file(RELATIVE_PATH morvex_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(morvex_programs mxview)
if(TARGET mxserve)
  list(APPEND morvex_programs mxserve)
endif()
set_target_properties(${morvex_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${morvex_bin_to_lib}")

install(TARGETS morvex morvex_client
        EXPORT morvexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${morvex_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Python package, where Debian's Python looks under /usr and under /usr/local alike; it
# finds the library through its run path, under any prefix.
if(TARGET morvex_python)
  set(MORVEX_PYTHON_INSTALL_DIR lib/python${MORVEX_PYTHON_VERSION}/dist-packages CACHE STRING
      "Where cmake --install puts the Python package morvex, under the prefix")
  file(RELATIVE_PATH morvex_python_to_lib ${CMAKE_INSTALL_PREFIX}/${MORVEX_PYTHON_INSTALL_DIR}/morvex
       ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(morvex_python PROPERTIES INSTALL_RPATH "$ORIGIN/${morvex_python_to_lib}")
  install(TARGETS morvex_python LIBRARY DESTINATION ${MORVEX_PYTHON_INSTALL_DIR}/morvex)
  install(FILES ${MORVEX_PYTHON_PACKAGE_FILES} DESTINATION ${MORVEX_PYTHON_INSTALL_DIR}/morvex)
endif()

install(EXPORT morvexTargets NAMESPACE morvex:: DESTINATION ${MORVEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/morvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/morvexConfig.cmake
                              INSTALL_DESTINATION ${MORVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvexConfig.cmake ${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake
        DESTINATION ${MORVEX_CMAKE_DIR})

# pkg-config files find the prefix from where they lie, so that the tree may be installed
# under any prefix (cmake --install --prefix) or moved.
file(RELATIVE_PATH MORVEX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MORVEX_PC_TO_PREFIX "${MORVEX_PC_TO_PREFIX}")
foreach(pc morvex morvex-client)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc
        FILES_MATCHING PATTERN "*.md")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvex)
set(CPACK_PACKAGE_VENDOR "morvex")
set(CPACK_PACKAGE_CONTACT "morvex developers <morvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "record-oriented views over dBASE files, XML documents and remote tables")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The libraries the installed files link (libxml2, PCRE2, zlib, ...) become the package's
# dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when a remote table first talks HTTP, libarchive when a package is first
# unpacked, PCRE2 when an expression is first compiled, not linked, so they are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libarchive13, libpcre2-8-0")
include(CPack)
