# SPDX-License-Identifier: MIT
#
# Run by cpack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# to finish two things CPack leaves as Debian's policy does not want them:
# - CPack gives a package that holds a shared library under /usr/lib a postinst
#   and a postrm that call ldconfig. A postrm keeps a removed package in dpkg's
#   state `rc` (config-files) until it is purged, although there is nothing to
#   purge. Such a package is rebuilt without the two scripts and with the
#   trigger Debian's library packages use instead: `activate-noawait ldconfig`
#   has dpkg run ldconfig once after the packages of a run are unpacked or removed.
# - Manual pages are compressed (gzip -9n: no name or time stamp in the file).
# A package changed here gets its md5sums anew.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  set(changed FALSE)
  if(EXISTS "${tree}/DEBIAN/postrm")
    file(READ "${tree}/DEBIAN/postrm" postrm)
    file(READ "${tree}/DEBIAN/postinst" postinst)
    # Only CPack's own scripts, which do nothing but call ldconfig, are replaced.
    foreach(script postinst postrm)
      string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" ""
        rest "${${script}}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${deb}: the ${script} does more than call ldconfig: ${${script}}")
      endif()
    endforeach()
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    set(changed TRUE)
  endif()
  file(GLOB pages "${tree}/usr/share/man/man*/*.[0-9]")
  foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9n "${page}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${page} failed")
    endif()
    set(changed TRUE)
  endforeach()
  if(changed)
    file(GLOB_RECURSE files RELATIVE "${tree}" "${tree}/*")
    list(FILTER files EXCLUDE REGEX "^DEBIAN/")
    list(SORT files)
    set(sums "")
    foreach(f IN LISTS files)
      if(NOT IS_SYMLINK "${tree}/${f}")
        file(MD5 "${tree}/${f}" sum)
        string(APPEND sums "${sum}  ${f}\n")
      endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}" OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${deb} failed")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
