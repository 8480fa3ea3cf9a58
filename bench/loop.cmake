# SPDX-License-Identifier: MIT
# The loop finder's cost over the measuring run it rides on, and its memory.
add_executable(vmus_bench_loop ${CMAKE_CURRENT_LIST_DIR}/loop_benchmark.cpp)
target_include_directories(vmus_bench_loop PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vmus_bench_loop PRIVATE vmus_engine_console vmus_warnings benchmark::benchmark)
target_compile_definitions(vmus_bench_loop PRIVATE VMUS_BENCH_SONGS_DIR="${CMAKE_BINARY_DIR}/songs")
