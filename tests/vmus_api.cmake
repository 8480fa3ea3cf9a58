# SPDX-License-Identifier: MIT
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

add_executable(vmus_tests_api vmus_api_test.cpp vmus_mask_test.cpp)
target_compile_definitions(vmus_tests_api PRIVATE VMUS_SONG_DIR="${CMAKE_BINARY_DIR}/songs")
target_link_libraries(vmus_tests_api PRIVATE vmus_shared vmus_api_reference_console vmus_api_reference_plugin
  vmus_warnings GTest::gtest_main Threads::Threads)
add_dependencies(vmus_tests_api vmus_songs)
gtest_discover_tests(vmus_tests_api TEST_PREFIX "api." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# The C API from C: probe, bounded seeks, events, fresh state, empty output.
add_executable(vmus_tests_api_c vmus_api_c_test.c)
target_link_libraries(vmus_tests_api_c PRIVATE vmus_shared vmus_warnings)
add_test(NAME api.c.Contract COMMAND vmus_tests_api_c)
set_tests_properties(api.c.Contract PROPERTIES TIMEOUT 120)

# Growing structs. vmus_abi_test.c, built against include/vmus/vmus.h, runs
# once with the library as it is and once with a library compiled from a copy
# of the header whose three structs have one field more at their end, which
# is what a later 1.x library is to a program built today. The copy is made
# here from the header itself, so that it follows every change to it; the
# library's sources are the real ones, unchanged.
set(VMUS_GROWN_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/grown_include)
file(READ ${PROJECT_SOURCE_DIR}/include/vmus/vmus.h VMUS_GROWN_HEADER)
foreach(s vmus_options vmus_event vmus_voice_state)
  string(FIND "${VMUS_GROWN_HEADER}" "\n} ${s};" VMUS_GROWN_AT)
  if(VMUS_GROWN_AT LESS 0)
    message(FATAL_ERROR "include/vmus/vmus.h: no end of struct ${s} to grow")
  endif()
  string(REPLACE "\n} ${s};" "\n    uint64_t grown_field; /* what a later version adds */\n} ${s};"
    VMUS_GROWN_HEADER "${VMUS_GROWN_HEADER}")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/vmus_grown.h.in "${VMUS_GROWN_HEADER}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/vmus_grown.h.in ${VMUS_GROWN_INCLUDE}/vmus/vmus.h COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/vmus/vmus.h)

include(${PROJECT_SOURCE_DIR}/lib/sources.cmake)
set(VMUS_GROWN_COMMON ${VMUS_LIB_COMMON_SOURCES})
set(VMUS_GROWN_ENGINE ${VMUS_LIB_ENGINE_SOURCES})
list(TRANSFORM VMUS_GROWN_COMMON PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM VMUS_GROWN_ENGINE PREPEND ${PROJECT_SOURCE_DIR}/)
add_library(vmus_grown STATIC ${VMUS_GROWN_COMMON})
add_library(vmus_grown_console OBJECT ${VMUS_GROWN_ENGINE})
add_library(vmus_grown_plugin OBJECT ${VMUS_GROWN_ENGINE})
target_compile_definitions(vmus_grown_console PRIVATE VMUS_VARIANT_CONSOLE)
target_compile_definitions(vmus_grown_plugin PRIVATE VMUS_VARIANT_PLUGIN)
target_sources(vmus_grown PRIVATE $<TARGET_OBJECTS:vmus_grown_console> $<TARGET_OBJECTS:vmus_grown_plugin>)
foreach(t vmus_grown vmus_grown_console vmus_grown_plugin)
  # The grown header first: it is the one "vmus/vmus.h" finds.
  target_include_directories(${t} BEFORE PRIVATE ${VMUS_GROWN_INCLUDE})
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${t} PRIVATE vmus_flags)
endforeach()

foreach(kind same grown)
  add_executable(vmus_tests_abi_${kind} vmus_abi_test.c)
  target_include_directories(vmus_tests_abi_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(vmus_tests_abi_${kind} PRIVATE vmus_warnings)
  add_test(NAME api.c.StructsGrow.${kind} COMMAND vmus_tests_abi_${kind})
endforeach()
target_compile_definitions(vmus_tests_abi_same PRIVATE VMUS_ABI_GROWN_LIBRARY=0)
target_link_libraries(vmus_tests_abi_same PRIVATE vmus_shared)
target_compile_definitions(vmus_tests_abi_grown PRIVATE VMUS_ABI_GROWN_LIBRARY=1)
target_link_libraries(vmus_tests_abi_grown PRIVATE vmus_grown)
set_target_properties(vmus_tests_abi_grown PROPERTIES LINKER_LANGUAGE CXX)

add_executable(vmus_tests_tick vmus_tick_test.cpp)
target_link_libraries(vmus_tests_tick PRIVATE vmus_shared vmus_api_reference_console vmus_api_reference_plugin
  vmus_warnings GTest::gtest_main)
gtest_discover_tests(vmus_tests_tick TEST_PREFIX "api." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
