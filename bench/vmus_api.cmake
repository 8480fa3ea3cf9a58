# SPDX-License-Identifier: MIT
# The library through its C API against the engine driven directly: render
# speed, and the cost of a seek. Links libvmus.so (whose engine is hidden
# inside it) beside the console engine.
if(NOT TARGET vmus_shared)
  return()
endif()
add_executable(vmus_bench_api ${CMAKE_CURRENT_LIST_DIR}/vmus_api_benchmark.cpp)
target_include_directories(vmus_bench_api PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vmus_bench_api PRIVATE vmus_shared vmus_engine_console vmus_warnings benchmark::benchmark)
target_compile_definitions(vmus_bench_api PRIVATE VMUS_BENCH_SONGS_DIR="${CMAKE_BINARY_DIR}/songs")
