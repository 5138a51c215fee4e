# What `cmake --install` puts in place, in the GNU directories under the prefix (LIBDIR is
# Debian's multiarch folder lib/<triplet>, where its loader, pkg-config and CMake look under
# /usr and /usr/local alike):
#   LIBDIR/libmorvex.so.<version> (with its soname link libmorvex.so.<major> and libmorvex.so),
#   LIBDIR/libmorvex_client.a (the client helper of C programs), include/morvex/,
#   bin/mxview and bin/mxserve with their manual pages in share/man/man1/, the Python package
#   morvex (when it is built) where Debian's python3 finds it, LIBDIR/cmake/morvex/
#   (find_package(morvex CONFIG) gives morvex::morvex and morvex::morvex_client),
#   LIBDIR/pkgconfig/morvex.pc and morvex-client.pc, and share/doc/morvex/.
# Every rule names the component, the part of one Debian package, that it belongs to;
# `cpack` makes those packages (cmake/debian_packages.cmake).

# A build folder configured before the library moved to the multiarch folder holds
# GNUInstallDirs' "lib" in its cache; it moves once, and a later choice stands.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT MORVEX_MULTIARCH_LIBDIR)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR (DEFINED _GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX AND
                                          CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
        "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})" FORCE)
  endif()
  set(MORVEX_MULTIARCH_LIBDIR ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR was made multiarch once")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvex)

# Programs find the library beside them, under any prefix.
file(RELATIVE_PATH morvex_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(mxview mxserve PROPERTIES INSTALL_RPATH "$ORIGIN/${morvex_bin_to_lib}")

install(TARGETS morvex morvex_client
        EXPORT morvexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
install(TARGETS mxview mxserve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# Makes `out` in the build, the file `in` compressed as Debian ships manual pages and
# changelogs: at the highest level, without a name or a time in the header.
function(morvex_gzip in out)
  get_filename_component(folder ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                     COMMAND gzip -9n < ${in} > ${out}
                     DEPENDS ${in})
endfunction()

# The manual pages.
foreach(program mxview mxserve)
  morvex_gzip(${PROJECT_SOURCE_DIR}/tools/${program}/${program}.1
              ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  list(APPEND morvex_pages ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
endforeach()
add_custom_target(morvex_manual_pages ALL DEPENDS ${morvex_pages})
install(FILES ${morvex_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# The Python package, where Debian's python3 looks: lib/python3/dist-packages under /usr (the
# distribution's own place), lib/python3.<minor>/dist-packages under any other prefix. The
# prefix is known only when the install runs (cpack installs under /usr), so the folder is
# chosen then. The extension finds the library through its run path, from either folder.
if(TARGET morvex_python)
  set(MORVEX_PYTHON_SITE_DIR "" CACHE STRING
      "Where cmake --install puts the Python package morvex, under the prefix (empty: Debian's place)")
  set(morvex_site lib/python${MORVEX_PYTHON_VERSION}/dist-packages)
  if(MORVEX_PYTHON_SITE_DIR)
    set(morvex_site ${MORVEX_PYTHON_SITE_DIR})
  endif()
  install(CODE "set(morvex_site ${morvex_site})
    if(NOT \"${MORVEX_PYTHON_SITE_DIR}\" AND CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
      set(morvex_site lib/python3/dist-packages)
    endif()" COMPONENT python)
  file(RELATIVE_PATH morvex_python_to_lib ${CMAKE_INSTALL_PREFIX}/${morvex_site}/morvex
       ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(morvex_python PROPERTIES INSTALL_RPATH "$ORIGIN/${morvex_python_to_lib}")
  install(TARGETS morvex_python LIBRARY DESTINATION "\${morvex_site}/morvex" COMPONENT python)
  install(FILES ${MORVEX_PYTHON_PACKAGE_FILES} DESTINATION "\${morvex_site}/morvex"
          COMPONENT python)
endif()

install(EXPORT morvexTargets NAMESPACE morvex:: DESTINATION ${MORVEX_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/morvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/morvexConfig.cmake
                              INSTALL_DESTINATION ${MORVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvexConfig.cmake ${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake
        DESTINATION ${MORVEX_CMAKE_DIR} COMPONENT dev)

# pkg-config files find the prefix from where they lie, so that the tree may be installed
# under any prefix (cmake --install --prefix) or moved.
file(RELATIVE_PATH MORVEX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MORVEX_PC_TO_PREFIX "${MORVEX_PC_TO_PREFIX}")
foreach(pc morvex morvex-client)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT dev)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc COMPONENT doc
        FILES_MATCHING PATTERN "*.md")

include(${CMAKE_CURRENT_LIST_DIR}/debian_packages.cmake)
