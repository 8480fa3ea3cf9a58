# SPDX-License-Identifier: MIT
# Worst-case cost of the bounds that keep hostile songs finite. Links the
# plug-in's engine: its load holds the dry run. The yield measured is POSIX's.
if(NOT UNIX)
  return()
endif()
add_executable(vmus_bench_bounds ${CMAKE_CURRENT_LIST_DIR}/bounds_benchmark.cpp)
target_include_directories(vmus_bench_bounds PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vmus_bench_bounds PRIVATE vmus_engine_plugin benchmark::benchmark)
# With the plug-in built, IsOurFile itself on the worst file, with its own yield.
if(TARGET vmus_plugin)
  target_link_libraries(vmus_bench_bounds PRIVATE vmus_plugin)
  target_compile_definitions(vmus_bench_bounds PRIVATE VMUS_BENCH_IN_VELTOR=1)
else()
  target_compile_definitions(vmus_bench_bounds PRIVATE VMUS_BENCH_IN_VELTOR=0)
endif()
