# SPDX-License-Identifier: MIT
# vmustool: the assembler, disassembler and facts against the plug-in's
# engine, the program itself, and the built demo songs in the console's engine.
if(TARGET vmustool_lib AND TARGET vmus_songs)
  add_executable(vmus_tests_tools
    ${CMAKE_CURRENT_LIST_DIR}/tool_asm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tool_disasm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tool_facts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tool_main_test.cpp)
  target_link_libraries(vmus_tests_tools PRIVATE vmustool_lib vmus_warnings GTest::gtest_main)
  target_compile_definitions(vmus_tests_tools PRIVATE
    VMUS_SONGS_SOURCE_DIR="${PROJECT_SOURCE_DIR}/songs"
    VMUS_DOCS_DIR="${PROJECT_SOURCE_DIR}/docs"
    VMUS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VMUS_SONGS_BUILD_DIR="${CMAKE_BINARY_DIR}/songs"
    VMUSTOOL_PATH="$<TARGET_FILE:vmustool>")
  add_dependencies(vmus_tests_tools vmustool vmus_songs)
  gtest_discover_tests(vmus_tests_tools TEST_PREFIX "tools." DISCOVERY_TIMEOUT 60)

  add_executable(vmus_tests_tools_songs ${CMAKE_CURRENT_LIST_DIR}/songs_test.cpp)
  target_link_libraries(vmus_tests_tools_songs PRIVATE vmustool_text vmus_engine_console vmus_warnings
    GTest::gtest_main)
  target_compile_definitions(vmus_tests_tools_songs PRIVATE
    VMUS_SONGS_SOURCE_DIR="${PROJECT_SOURCE_DIR}/songs"
    VMUS_SONGS_BUILD_DIR="${CMAKE_BINARY_DIR}/songs")
  add_dependencies(vmus_tests_tools_songs vmus_songs)
  if(TARGET vmusplay)
    target_compile_definitions(vmus_tests_tools_songs PRIVATE VMUSPLAY_PATH="$<TARGET_FILE:vmusplay>")
    add_dependencies(vmus_tests_tools_songs vmusplay)
  endif()
  gtest_discover_tests(vmus_tests_tools_songs TEST_PREFIX "tools." DISCOVERY_TIMEOUT 60)
endif()

# vmustool midi and from-midi: the MIDI reader and writer, the round trip of
# the demo songs, and (where installed) midicsv and timidity on the exports.
if(TARGET vmustool_lib AND TARGET vmus_songs)
  add_executable(vmus_tests_tools_midi ${CMAKE_CURRENT_LIST_DIR}/tool_midi_test.cpp)
  target_link_libraries(vmus_tests_tools_midi PRIVATE vmustool_lib vmus_warnings GTest::gtest_main)
  target_compile_definitions(vmus_tests_tools_midi PRIVATE
    VMUS_SONGS_SOURCE_DIR="${PROJECT_SOURCE_DIR}/songs"
    VMUS_DOCS_DIR="${PROJECT_SOURCE_DIR}/docs"
    VMUS_SONGS_BUILD_DIR="${CMAKE_BINARY_DIR}/songs"
    VMUSTOOL_PATH="$<TARGET_FILE:vmustool>")
  add_dependencies(vmus_tests_tools_midi vmustool vmus_songs)
  gtest_discover_tests(vmus_tests_tools_midi TEST_PREFIX "tools." DISCOVERY_TIMEOUT 60)
endif()

# What vmustool leaves on disk: the source never overwritten, links written
# through, modes kept, failed runs (an unwritable directory among them)
# changing nothing; and constant chains evaluated once, within range.
if(TARGET vmustool)
  add_executable(vmus_tests_tools_output ${CMAKE_CURRENT_LIST_DIR}/tool_output_test.cpp)
  target_link_libraries(vmus_tests_tools_output PRIVATE vmus_warnings GTest::gtest_main)
  target_compile_definitions(vmus_tests_tools_output PRIVATE VMUSTOOL_PATH="$<TARGET_FILE:vmustool>")
  add_dependencies(vmus_tests_tools_output vmustool)
  gtest_discover_tests(vmus_tests_tools_output TEST_PREFIX "tools." DISCOVERY_TIMEOUT 60)
endif()
