# SPDX-License-Identifier: MIT
#
# cpack -G DEB: four Debian packages, split as Debian splits a library and its
# users, one per install component:
#
#   libvmus1            Library      libvmus.so.1 (the soname's major version is in the name)
#   libvmus-dev         Development  header, libvmus.so, libvmus.a, vmus.pc, CMake package, the example
#   vmus                Programs     vmusplay, vmustool, manual pages, documents
#   gstreamer1.0-vmus   GStreamer    libgstvmus.so in GStreamer's plug-in directory
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does) so that
# the libraries land in Debian's multiarch directory, where GStreamer also
# looks for plug-ins. Dependencies on other packages come from dpkg-shlibdeps;
# libvmus-dev depends on exactly its own version of libvmus1. No package has
# conffiles or maintainer scripts (libvmus1 has ldconfig run by a trigger:
# cmake/deb-finish.cmake), so that removing a package leaves nothing behind,
# not even dpkg's record of it.

set(VMUS_DEB_COMPONENTS Library Development Programs)
if(TARGET gstvmus)
  list(APPEND VMUS_DEB_COMPONENTS GStreamer)
endif()
set(VMUS_DEB_Library_NAME libvmus1)
set(VMUS_DEB_Development_NAME libvmus-dev)
set(VMUS_DEB_Programs_NAME vmus)
set(VMUS_DEB_GStreamer_NAME gstreamer1.0-vmus)
set(VMUS_DEB_Library_SECTION libs)
set(VMUS_DEB_Development_SECTION libdevel)
set(VMUS_DEB_Programs_SECTION sound)
set(VMUS_DEB_GStreamer_SECTION libs)

# The long descriptions share this first paragraph.
set(VMUS_DEB_ABOUT "VMUS songs are written for four square-wave sound chips (PSGs): twelve
voices of three-byte commands with a software envelope, subroutines and tempo
changes. Each chip is emulated at register level, so that the songs play
exactly as they were written.")
set(VMUS_DEB_Library_SUMMARY "library that plays VMUS chip-music songs")
set(VMUS_DEB_Library_TEXT "This package holds libvmus.so.1, the song engine as a C library: open a
song, render its frames (16-bit stereo at 44100 Hz), seek to any frame, read
its title lines, voices and length.")
set(VMUS_DEB_Development_SUMMARY "development files of libvmus, the library of VMUS chip-music songs")
set(VMUS_DEB_Development_TEXT "This package holds what programs using libvmus are built with: the header
vmus/vmus.h, the libvmus.so link, the static library libvmus.a, the
pkg-config file vmus.pc, the CMake package for find_package(vmus), and an
example program that renders a song to a WAV file.")
set(VMUS_DEB_Programs_SUMMARY "console player and song tool for VMUS chip-music songs")
set(VMUS_DEB_Programs_TEXT "This package holds vmusplay, a console player that shows the voices as
they play and renders songs to WAV or raw PCM files, and vmustool, the song
tool: assembler and disassembler of the song text format, song facts, and
export to and import from Standard MIDI Files; with their manual pages and
the documents of the song format and of the MIDI conversion.")
set(VMUS_DEB_GStreamer_SUMMARY "GStreamer plug-in for VMUS chip-music songs")
set(VMUS_DEB_GStreamer_TEXT "This package holds the GStreamer plug-in vmus: the decoder element
vmusdec and a type finder for audio/x-vmus, so that gst-play-1.0 and every
player built on playbin or decodebin play VMUS songs.")

# copyright files, in Debian's machine-readable form, one per package. They are
# installed by cpack's component installs only (EXCLUDE_FROM_ALL): a plain
# `cmake --install` into a prefix gets no /share/doc/<package> directories.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VMUS_LICENSE_TEXT)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" VMUS_LICENSE_TERMS "${VMUS_LICENSE_TEXT}")
if(NOT VMUS_LICENSE_TERMS MATCHES "^Permission is hereby granted")
  message(FATAL_ERROR "LICENSE does not read as the MIT licence the copyright files quote: update cmake/packaging.cmake")
endif()
string(REGEX REPLACE "\n+$" "" VMUS_LICENSE_TERMS "${VMUS_LICENSE_TERMS}")
string(REPLACE "\n\n" "\n.\n" VMUS_LICENSE_TERMS "${VMUS_LICENSE_TERMS}")
string(REPLACE "\n" "\n " VMUS_LICENSE_TERMS "${VMUS_LICENSE_TERMS}")
foreach(component IN LISTS VMUS_DEB_COMPONENTS)
  set(pkg ${VMUS_DEB_${component}_NAME})
  file(WRITE ${PROJECT_BINARY_DIR}/debian/${pkg}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vmus
Upstream-Contact: vmus developers <vmus@localhost>
Comment: The Debian package ${pkg}, built from the vmus source tree.
 The licence is the MIT licence (SPDX identifier MIT), which Debian calls Expat.

Files: *
Copyright: 2027 vmus developers
License: Expat

License: Expat
 ${VMUS_LICENSE_TERMS}
")
  install(FILES ${PROJECT_BINARY_DIR}/debian/${pkg}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  string(TOUPPER ${component} COMP)
  set(CPACK_DEBIAN_${COMP}_PACKAGE_NAME ${pkg})
  set(CPACK_DEBIAN_${COMP}_PACKAGE_SECTION ${VMUS_DEB_${component}_SECTION})
  set(CPACK_DEBIAN_${COMP}_DESCRIPTION "${VMUS_DEB_${component}_SUMMARY}\n${VMUS_DEB_ABOUT}\n\n${VMUS_DEB_${component}_TEXT}")
  set(CPACK_COMPONENT_${COMP}_DISPLAY_NAME ${pkg})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/vmus2wav.c
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvmus-dev/examples COMPONENT Development EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME vmus)
set(CPACK_PACKAGE_VENDOR "vmus developers")
set(CPACK_PACKAGE_CONTACT "vmus developers <vmus@localhost>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VMUS_DEB_COMPONENTS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# libvmus1 gets a shlibs file, so that dpkg-shlibdeps of other people's
# programs linking libvmus.so.1 finds it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvmus1 (= ${PROJECT_VERSION})")

# A program linking libvmus.so.1 needs libvmus1 of its own version. CPack runs
# dpkg-shlibdeps with --ignore-missing-info, which finds the library in the
# build tree (-l) but cannot name its package: the dependency is stated here.
function(vmus_links_shared target result)
  set(found FALSE)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${property})
    foreach(lib IN LISTS libs)
      if(lib STREQUAL "vmus_shared" OR lib STREQUAL "vmus::vmus")
        set(found TRUE)
      elseif(TARGET ${lib} AND NOT lib STREQUAL target)
        vmus_links_shared(${lib} sub)
        if(sub)
          set(found TRUE)
        endif()
      endif()
    endforeach()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()
foreach(program vmusplay vmustool)
  if(TARGET ${program})
    vmus_links_shared(${program} shared)
    if(shared)
      set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libvmus1 (= ${PROJECT_VERSION})")
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
    endif()
  endif()
endforeach()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-finish.cmake)
include(CPack)
