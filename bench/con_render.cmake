# SPDX-License-Identifier: MIT
# vmusplay's render path: 16-bit and float pieces, and the loudness pass.
if(NOT TARGET vmus_console)
  return()
endif()
add_executable(vmus_bench_render ${CMAKE_CURRENT_LIST_DIR}/con_render_benchmark.cpp)
target_include_directories(vmus_bench_render PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vmus_bench_render PRIVATE vmus_console vmus_warnings benchmark::benchmark)
