# The Debian packages that `cpack` makes in the build folder, split as Debian splits a
# library. Each is made of components of the install rules (cmake/install.cmake):
#   libmorvex<soname>  lib             the shared library
#   libmorvex-dev      dev             headers, the .so link, the client helper, the CMake
#                                      package, the pkg-config files
#   morvex-tools       tools, service  mxview, mxserve, their manual pages, the systemd unit
#                                      and /etc/default/mxserve
#   python3-morvex     python          the Python module, where Debian's python3 finds it
#   morvex-doc         doc             the README and the pages of doc/
# Binaries are stripped, their debug symbols in <package>-dbgsym_<version>_<arch>.ddeb beside
# them. Dependencies come from dpkg-shlibdeps, plus those it cannot see. Each package has the
# copyright file and the changelog in /usr/share/doc/<package>/; cmake/debian/ holds those and
# the control files of the library's and the programs' packages.
set(morvex_debian ${CMAKE_CURRENT_LIST_DIR}/debian)
set(morvex_lib_package libmorvex${PROJECT_VERSION_MAJOR})

set(morvex_components lib dev tools doc)
set(morvex_package_names ${morvex_lib_package} libmorvex-dev morvex-tools morvex-doc)
if(TARGET morvex_python)
  list(APPEND morvex_components python)
  list(APPEND morvex_package_names python3-morvex)
endif()

# The changelog, compressed as Debian ships it (as are the manual pages).
morvex_gzip(${morvex_debian}/changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_target(morvex_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
# What every package carries and only a package: a plain install leaves it out.
foreach(component package IN ZIP_LISTS morvex_components morvex_package_names)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
  install(FILES ${morvex_debian}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endforeach()
# The service: the unit names /usr/bin/mxserve and /etc/default/mxserve, the package's places.
# The options file may hold a password: root's only.
install(FILES ${PROJECT_SOURCE_DIR}/tools/mxserve/mxserve.service
        DESTINATION lib/systemd/system COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/tools/mxserve/mxserve.default DESTINATION /etc/default
        RENAME mxserve PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT service EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${morvex_components} service)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_PACKAGE_VENDOR "morvex")
set(MORVEX_PACKAGE_MAINTAINER "morvex developers <developers@morvex.invalid>" CACHE STRING
    "The Maintainer of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${MORVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs and the module link the library of this build, which no installed package
# holds yet: dpkg-shlibdeps finds it here, and the dependency on its package is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${morvex_debian}/finish_packages.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${morvex_debian}/finish_packages.cmake)

# What the packages say of themselves: one paragraph of the whole, one of the package.
set(morvex_about
    "morvex gives programs one uniform, record-oriented view of tabular data,
whatever its origin: a dBASE file, an XML document, another view, or a
database table behind HTTP server scripts. A view is described by an XML
definition; it filters its records through composable limits, orders them
through composable comparators, adds calculated fields, keeps key indexes and
record marks, and edits one record at a time.
")
set(morvex_lib_dependency "${morvex_lib_package} (>= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "record-oriented views over tabular data (library)
${morvex_about}
This package holds the shared library.")
# libcurl is loaded when a remote table first talks HTTP, libarchive when a package is first
# unpacked, PCRE2 when an expression is first compiled, not linked, so they are named here.
set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "libcurl4, libarchive13, libpcre2-8-0")
# The library's shlibs file tells dpkg-shlibdeps of other packages what a program linking it
# depends on; the trigger runs ldconfig.
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
     "libmorvex ${PROJECT_VERSION_MAJOR} ${morvex_lib_dependency}\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs
                                           ${morvex_debian}/libmorvex0/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "record-oriented views over tabular data (development files)
${morvex_about}
This package holds what a program needs to build against the library: the
C++20 headers, the CMake package (find_package(morvex CONFIG)), the
pkg-config files morvex and morvex-client, and the client helper of C
programs.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${morvex_lib_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS morvex-doc)

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION database)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "record-oriented views over tabular data (mxview and mxserve)
${morvex_about}
This package holds the front end mxview, which opens a view definition and
prints, counts, filters, sorts or edits its records, and the server
mxserve, which serves the tables of a SQLite or MariaDB database to remote
views, with a systemd unit that runs it as a service (not enabled).")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${morvex_lib_dependency}, adduser")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS morvex-doc)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${morvex_debian}/morvex-tools/conffiles ${morvex_debian}/morvex-tools/postinst
    ${morvex_debian}/morvex-tools/prerm ${morvex_debian}/morvex-tools/postrm)

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "record-oriented views over tabular data (Python 3 module)
${morvex_about}
This package holds the Python 3 module morvex: views opened from their
definitions, records read with typed values, limits, sorting, finding,
marks, editing, and tables handed to pandas.")
# The extension is built for one version of the interpreter.
if(TARGET morvex_python)
  string(REGEX REPLACE "^3\\.([0-9]+)$" "\\1" morvex_python_minor ${MORVEX_PYTHON_VERSION})
  math(EXPR morvex_python_next "${morvex_python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${morvex_lib_dependency}, \
python3 (>= ${MORVEX_PYTHON_VERSION}~), python3 (<< 3.${morvex_python_next})")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS morvex-doc)

set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_DESCRIPTION "record-oriented views over tabular data (documentation)
${morvex_about}
This package holds the documentation: the README, the vocabulary of view
definitions, the file formats, the protocol of mxserve, using the library
from C++, C and Python, the benchmarks.")

include(CPack)
cpack_add_component_group(tools)
cpack_add_component(tools GROUP tools)
cpack_add_component(service GROUP tools)
