# What CPack's Debian generator leaves otherwise than Debian's own tools, finished by cpack
# in two steps.
#
# Before the packages are made (CPACK_PRE_BUILD_SCRIPTS), in the staged files: static
# libraries lose their debug sections, as Debian strips them (they have no -dbgsym package).
#
# Once they are made (CPACK_POST_BUILD_SCRIPTS; CPACK_PACKAGE_FILES lists them), each package
# concerned is unpacked, changed and built again under the same name:
# - a package of debug symbols (-dbgsym) gets its md5sums written anew (CPack lists the files
#   by their paths in its staging folder), and /usr/share/doc/<package>-dbgsym as a link to
#   the folder of the package it belongs to, which holds the copyright file and the changelog;
# - a package whose control files hold "triggers" (the library's ldconfig trigger) loses the
#   postinst and postrm that CPack adds to call ldconfig itself.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE archives ${CPACK_TEMPORARY_DIRECTORY}/*.a)
  foreach(archive IN LISTS archives)
    execute_process(COMMAND strip --strip-debug --enable-deterministic-archives ${archive}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  execute_process(COMMAND dpkg-deb --info ${package} triggers RESULT_VARIABLE no_triggers
                  OUTPUT_QUIET ERROR_QUIET)
  string(REGEX MATCH "^([^_]+)-dbgsym_" debug_symbols ${name})
  set(owner ${CMAKE_MATCH_1})
  if(no_triggers AND NOT debug_symbols)
    continue()
  endif()
  set(root ${CPACK_TOPLEVEL_DIRECTORY}/finish/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${root} COMMAND_ERROR_IS_FATAL ANY)
  if(debug_symbols)
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${owner} ${root}/usr/share/doc/${owner}-dbgsym SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK ${root}/${file})
        file(MD5 ${root}/${file} sum)
        file(CHMOD ${root}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE ${root}/DEBIAN/md5sums "${sums}")
  else()
    file(REMOVE ${root}/DEBIAN/postinst ${root}/DEBIAN/postrm)
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z6 --build ${root} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
