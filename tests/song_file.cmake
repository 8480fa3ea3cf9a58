# SPDX-License-Identifier: MIT
# The POSIX song file reader with its read() calls wrapped, so that a test can
# make a read fail part-way (or be interrupted) on a real file.
add_executable(vmus_tests_song_file song_file_test.cpp ${PROJECT_SOURCE_DIR}/engine/song_file_posix.cpp)
target_link_libraries(vmus_tests_song_file PRIVATE vmus_format vmus_warnings GTest::gtest_main)
target_link_options(vmus_tests_song_file PRIVATE -Wl,--wrap=read)
gtest_discover_tests(vmus_tests_song_file TEST_PREFIX "song_file." DISCOVERY_TIMEOUT 60)
