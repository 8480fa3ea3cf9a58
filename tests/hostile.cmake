# Hostile song files: the engine's table of cases, once per engine build.
foreach(variant console plugin)
  add_executable(vmus_tests_hostile_${variant} ${CMAKE_CURRENT_LIST_DIR}/hostile_test.cpp)
  target_include_directories(vmus_tests_hostile_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vmus_tests_hostile_${variant} PRIVATE vmus_engine_${variant} vmus_warnings GTest::gtest_main)
  gtest_discover_tests(vmus_tests_hostile_${variant} TEST_PREFIX "hostile.${variant}."
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endforeach()
