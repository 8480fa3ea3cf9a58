# SPDX-License-Identifier: MIT
# The fast renderer against the plain reference renderer.
add_executable(vmus_tests_render psg_reference.cpp psg_diff_test.cpp)
target_link_libraries(vmus_tests_render PRIVATE vmus_chip vmus_warnings GTest::gtest_main)
gtest_discover_tests(vmus_tests_render TEST_PREFIX "render." DISCOVERY_TIMEOUT 60)
