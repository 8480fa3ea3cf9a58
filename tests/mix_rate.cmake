# SPDX-License-Identifier: MIT
# The engine at other output rates against a reckoning made with the plain
# reference renderer.
add_executable(vmus_tests_rate ${CMAKE_CURRENT_LIST_DIR}/psg_reference.cpp ${CMAKE_CURRENT_LIST_DIR}/mix_rate_test.cpp)
target_link_libraries(vmus_tests_rate PRIVATE vmus_engine_console vmus_warnings GTest::gtest_main)
if(TARGET vmus_songs)
  target_compile_definitions(vmus_tests_rate PRIVATE VMUS_SONGS_BUILD_DIR="${CMAKE_BINARY_DIR}/songs")
  add_dependencies(vmus_tests_rate vmus_songs)
endif()
gtest_discover_tests(vmus_tests_rate TEST_PREFIX "rate." DISCOVERY_TIMEOUT 60)
