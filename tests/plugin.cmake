# SPDX-License-Identifier: MIT
# in_veltor against a fake host in the same process (plugin_fake_host.cpp).
# pthread_create is wrapped so a test can make the decode thread's creation fail.
if(TARGET vmus_plugin)
  add_executable(vmus_tests_in_veltor plugin_fake_host.cpp plugin_module_test.cpp plugin_decode_test.cpp)
  target_link_libraries(vmus_tests_in_veltor PRIVATE vmus_plugin vmus_warnings GTest::gtest_main)
  target_include_directories(vmus_tests_in_veltor PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(vmus_tests_in_veltor PRIVATE -Wl,--wrap=pthread_create)
  gtest_discover_tests(vmus_tests_in_veltor TEST_PREFIX "in_veltor." DISCOVERY_TIMEOUT 60)
endif()

# Writes the Wine test's songs and the PCM the DLL must produce for them, rendered
# by the native plug-in engine.
add_executable(vmus_plugin_reference plugin_reference.cpp)
target_link_libraries(vmus_plugin_reference PRIVATE vmus_engine_plugin vmus_warnings)
target_include_directories(vmus_plugin_reference PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
