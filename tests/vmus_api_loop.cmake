# SPDX-License-Identifier: MIT
# The loops option and the loop's facts through the public header.
if(NOT TARGET vmus_shared)
  return()
endif()
add_executable(vmus_tests_api_loop vmus_api_loop_test.cpp)
target_include_directories(vmus_tests_api_loop PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vmus_tests_api_loop PRIVATE vmus_shared vmus_warnings GTest::gtest_main)
gtest_discover_tests(vmus_tests_api_loop TEST_PREFIX "api." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
