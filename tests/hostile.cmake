# Hostile song files: the engine's table of cases, once per engine build.
foreach(variant console plugin)
  add_executable(vmus_tests_hostile_${variant} ${CMAKE_CURRENT_LIST_DIR}/hostile_test.cpp)
  target_include_directories(vmus_tests_hostile_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vmus_tests_hostile_${variant} PRIVATE vmus_engine_${variant} vmus_warnings GTest::gtest_main)
  gtest_discover_tests(vmus_tests_hostile_${variant} TEST_PREFIX "hostile.${variant}."
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endforeach()

# The same files through the plug-in's host operations, against its fake host.
if(TARGET vmus_plugin)
  add_executable(vmus_tests_hostile_in_veltor ${CMAKE_CURRENT_LIST_DIR}/hostile_in_veltor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_fake_host.cpp)
  target_include_directories(vmus_tests_hostile_in_veltor PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vmus_tests_hostile_in_veltor PRIVATE vmus_plugin vmus_warnings GTest::gtest_main)
  target_link_options(vmus_tests_hostile_in_veltor PRIVATE -Wl,--wrap=pthread_create)
  gtest_discover_tests(vmus_tests_hostile_in_veltor TEST_PREFIX "hostile.in_veltor."
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
