# SPDX-License-Identifier: MIT
# Console player tests: the display, play loop, renderers and options with
# recording fakes of the platform layers; the display again through the
# ANSI/VT layer; and the vmusplay program itself.
if(TARGET vmus_console)
  add_executable(vmus_tests_con
    con_fakes.cpp con_display_test.cpp con_play_test.cpp con_render_test.cpp con_options_test.cpp
    con_range_test.cpp file_kind_test.cpp)
  if(NOT WIN32)
    # The standard streams' layer too: the stdout sink of vmus_console calls it.
    target_sources(vmus_tests_con PRIVATE con_playlist_test.cpp ${PROJECT_SOURCE_DIR}/console/con_playlist_posix.cpp
      ${PROJECT_SOURCE_DIR}/console/con_stdio_posix.cpp)
  endif()
  target_sources(vmus_tests_con PRIVATE con_text_test.cpp con_audio_test.cpp con_ring_test.cpp)
  target_include_directories(vmus_tests_con PRIVATE ${PROJECT_SOURCE_DIR})
  # The engine too, for the references the tests compute with it.
  target_link_libraries(vmus_tests_con PRIVATE vmus_console vmus_engine_console vmus_warnings GTest::gtest_main)
  foreach(sink ${VMUS_CONSOLE_SINKS})
    target_compile_definitions(vmus_tests_con PRIVATE VMUS_TEST_SINK_${sink}=1)
  endforeach()
  gtest_discover_tests(vmus_tests_con TEST_PREFIX "console." DISCOVERY_TIMEOUT 60)

  if(NOT WIN32)
    add_executable(vmus_tests_con_vt con_vt_test.cpp con_key_test.cpp
      ${PROJECT_SOURCE_DIR}/console/con_term_posix.cpp ${PROJECT_SOURCE_DIR}/console/con_key_posix.cpp
      ${PROJECT_SOURCE_DIR}/console/con_stdio_posix.cpp)
    target_sources(vmus_tests_con_vt PRIVATE con_stdio_test.cpp)
    target_include_directories(vmus_tests_con_vt PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(vmus_tests_con_vt PRIVATE vmus_console vmus_engine_console vmus_warnings GTest::gtest_main)
    gtest_discover_tests(vmus_tests_con_vt TEST_PREFIX "console." DISCOVERY_TIMEOUT 60)

    add_executable(vmus_tests_con_cli con_cli_test.cpp)
    target_include_directories(vmus_tests_con_cli PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(vmus_tests_con_cli PRIVATE VMUSPLAY_PATH="$<TARGET_FILE:vmusplay>")
    target_link_libraries(vmus_tests_con_cli PRIVATE vmus_engine_console vmus_warnings GTest::gtest_main)
    add_dependencies(vmus_tests_con_cli vmusplay)
    if(TARGET vmustool AND TARGET vmus_songs)
      target_compile_definitions(vmus_tests_con_cli PRIVATE
        VMUSTOOL_PATH="$<TARGET_FILE:vmustool>" VMUS_SONGS_DIR="${CMAKE_BINARY_DIR}/songs")
      add_dependencies(vmus_tests_con_cli vmustool vmus_songs)
    endif()
    gtest_discover_tests(vmus_tests_con_cli TEST_PREFIX "console." DISCOVERY_TIMEOUT 60)

    # The file types read back with the formats' own tools.
    if(TARGET vmus_songs)
      add_executable(vmus_tests_con_formats con_formats_test.cpp ${PROJECT_SOURCE_DIR}/console/con_stdio_posix.cpp)
      target_include_directories(vmus_tests_con_formats PRIVATE ${PROJECT_SOURCE_DIR})
      target_compile_definitions(vmus_tests_con_formats PRIVATE VMUSPLAY_PATH="$<TARGET_FILE:vmusplay>"
        VMUS_SONGS_DIR="${CMAKE_BINARY_DIR}/songs")
      target_link_libraries(vmus_tests_con_formats PRIVATE vmus_console vmus_warnings GTest::gtest_main)
      add_dependencies(vmus_tests_con_formats vmusplay vmus_songs)
      gtest_discover_tests(vmus_tests_con_formats TEST_PREFIX "console." DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endif()
