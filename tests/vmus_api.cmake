# libvmus through its public header: the test sees only vmus.h, and compares
# with references computed on each engine build directly.
find_package(Threads REQUIRED)
add_library(vmus_api_reference_console STATIC vmus_api_reference_console.cpp)
target_link_libraries(vmus_api_reference_console PRIVATE vmus_engine_console vmus_warnings)
add_library(vmus_api_reference_plugin STATIC vmus_api_reference_plugin.cpp)
target_link_libraries(vmus_api_reference_plugin PRIVATE vmus_engine_plugin vmus_warnings)
foreach(t vmus_api_reference_console vmus_api_reference_plugin)
  target_include_directories(${t} PUBLIC ${PROJECT_SOURCE_DIR})
endforeach()

add_executable(vmus_tests_api vmus_api_test.cpp)
target_compile_definitions(vmus_tests_api PRIVATE VMUS_SONG_DIR="${CMAKE_BINARY_DIR}/songs")
target_link_libraries(vmus_tests_api PRIVATE vmus_shared vmus_api_reference_console vmus_api_reference_plugin
  vmus_warnings GTest::gtest_main Threads::Threads)
add_dependencies(vmus_tests_api vmus_songs)
gtest_discover_tests(vmus_tests_api TEST_PREFIX "api." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

add_executable(vmus_tests_tick vmus_tick_test.cpp)
target_link_libraries(vmus_tests_tick PRIVATE vmus_shared vmus_api_reference_console vmus_api_reference_plugin
  vmus_warnings GTest::gtest_main)
gtest_discover_tests(vmus_tests_tick TEST_PREFIX "api." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
