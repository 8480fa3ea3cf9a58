# SPDX-License-Identifier: MIT
# The sources of libvmus, relative to the project root, for every build of the
# library: lib/CMakeLists.txt (native), web/CMakeLists.txt (WebAssembly) and
# fuzz/CMakeLists.txt (the API fuzzer, with coverage).
#
#   VMUS_LIB_COMMON_SOURCES  built once: the chip, the song format, the song
#                            file reader and the C API
#   VMUS_LIB_ENGINE_SOURCES  built once per engine build (VMUS_VARIANT_CONSOLE,
#                            VMUS_VARIANT_PLUGIN): the engine and its player
#
# The including project sets VMUS_SONG_FILE_SOURCE_PATH first: the file reader
# of its platform (engine/song_file_posix.cpp or engine/song_file_win.cpp).
if(NOT VMUS_SONG_FILE_SOURCE_PATH)
  message(FATAL_ERROR "set VMUS_SONG_FILE_SOURCE_PATH before including lib/sources.cmake")
endif()
set(VMUS_LIB_COMMON_SOURCES
  chip/psg.cpp chip/psg_render.cpp
  format/song_format.cpp ${VMUS_SONG_FILE_SOURCE_PATH}
  lib/vmus.cpp)
set(VMUS_LIB_ENGINE_SOURCES
  engine/song.cpp engine/seq.cpp engine/mix.cpp engine/loop.cpp
  lib/player.cpp)
