# SPDX-License-Identifier: MIT
# Hostile song files: the engine's table of cases once per engine build, the
# plug-in's host operations on the same files, and vmusplay run on hostile
# files. Run as a script (cmake -P) this file is the vmusplay check itself:
#   MODE=refuse: vmusplay SONG exits 1 with "Error loading file" on standard
#     output and "vmusplay: SONG: REASON" on standard error; run again on a
#     pseudo-terminal (util-linux script), it prints no control sequence and
#     leaves the terminal settings as they were;
#   MODE=render: vmusplay --no-trace SONG OUT.raw stops at the run bound,
#     says so on standard error (AUDIO: its seconds of audio), exits 0 and
#     writes BYTES bytes; with OUT "-" the PCM goes to standard output, which
#     is thrown away;
#   MODE=info: vmusplay --info SONG measures a song that never ends, stops at
#     the bound and says the song has no length.
if(CMAKE_SCRIPT_MODE_FILE)
  function(fail what)
    message(FATAL_ERROR "${what}")
  endfunction()
  if(MODE STREQUAL "refuse")
    execute_process(COMMAND ${VMUSPLAY} ${SONG} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
      TIMEOUT 60)
    if(NOT rc EQUAL 1)
      fail("exit status ${rc}, wanted 1")
    endif()
    if(NOT out STREQUAL "Error loading file\n")
      fail("standard output: [${out}]")
    endif()
    if(NOT err STREQUAL "vmusplay: ${SONG}: ${REASON}\n")
      fail("standard error: [${err}]")
    endif()
    # The terminal half needs util-linux's script and a pseudo-terminal.
    find_program(SCRIPT_PROGRAM script)
    if(SCRIPT_PROGRAM)
      execute_process(COMMAND ${SCRIPT_PROGRAM} -qec true /dev/null INPUT_FILE /dev/null RESULT_VARIABLE pty_rc
        OUTPUT_QUIET ERROR_QUIET TIMEOUT 20)
      if(NOT pty_rc EQUAL 0)
        message(STATUS "no pseudo-terminal here: the terminal settings are not checked")
        set(SCRIPT_PROGRAM "")
      endif()
    endif()
    if(SCRIPT_PROGRAM)
      execute_process(COMMAND ${SCRIPT_PROGRAM} -qec "stty -g; '${VMUSPLAY}' '${SONG}'; echo status=$?; stty -g"
        /dev/null INPUT_FILE /dev/null RESULT_VARIABLE rc OUTPUT_VARIABLE pty ERROR_VARIABLE pty_err TIMEOUT 60)
      string(REPLACE "\r" "" pty "${pty}")
      string(REGEX MATCHALL "[^\n]+" lines "${pty}")
      list(LENGTH lines n)
      if(NOT rc EQUAL 0 OR n LESS 5)
        fail("on a terminal: status ${rc}, output [${pty}] [${pty_err}]")
      endif()
      list(GET lines 0 before)
      list(GET lines -1 after)
      list(GET lines -2 status)
      if(NOT before STREQUAL after)
        fail("terminal settings changed: ${before} -> ${after}")
      endif()
      if(NOT status STREQUAL "status=1")
        fail("on a terminal: ${status}")
      endif()
      string(ASCII 27 esc)
      string(FIND "${pty}" "${esc}" at)
      if(NOT at EQUAL -1)
        fail("control sequence on the terminal: [${pty}]")
      endif()
    endif()
  elseif(MODE STREQUAL "render")
    if(OUT STREQUAL "-")
      set(sink OUTPUT_FILE /dev/null)
    else()
      file(REMOVE ${OUT})
      set(sink OUTPUT_VARIABLE out)
    endif()
    # --loops 0: the run limit, not the loop or the silence a song may have.
    execute_process(COMMAND ${VMUSPLAY} --no-trace --loops 0 ${SONG} ${OUT} RESULT_VARIABLE rc ${sink}
      ERROR_VARIABLE err TIMEOUT 120)
    if(NOT rc EQUAL 0)
      fail("exit status ${rc}: ${err}")
    endif()
    string(REPLACE "." "[.]" audio "${AUDIO}")
    if(NOT err MATCHES "the song does not end; rendering stopped at the run limit after ${TICKS} ticks [(]${audio} s of audio[)]")
      fail("standard error: [${err}]")
    endif()
    if(NOT OUT STREQUAL "-")
      file(SIZE ${OUT} size)
      file(REMOVE ${OUT})
      if(NOT size EQUAL BYTES)
        fail("${size} bytes written, wanted ${BYTES}")
      endif()
    endif()
  elseif(MODE STREQUAL "info")
    execute_process(COMMAND ${VMUSPLAY} --info ${SONG} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
      TIMEOUT 120)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "\nLength: +none: the song does not end")
      fail("exit status ${rc}, output [${out}] [${err}]")
    endif()
  else()
    fail("unknown MODE ${MODE}")
  endif()
  return()
endif()

# The cases use POSIX file types (FIFOs, devices, /proc) and pseudo-terminals.
if(NOT UNIX)
  return()
endif()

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

# vmusplay's play loop on a song that never ends, with the console's fakes.
if(TARGET vmus_console)
  add_executable(vmus_tests_hostile_con_play ${CMAKE_CURRENT_LIST_DIR}/hostile_con_play_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/con_fakes.cpp)
  target_include_directories(vmus_tests_hostile_con_play PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vmus_tests_hostile_con_play PRIVATE vmus_console vmus_engine_console vmus_warnings
    GTest::gtest_main)
  gtest_discover_tests(vmus_tests_hostile_con_play TEST_PREFIX "hostile.console_play."
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

if(TARGET vmusplay)
  set(hostile_data ${CMAKE_CURRENT_LIST_DIR}/data/hostile)
  set(hostile_work ${CMAKE_CURRENT_BINARY_DIR}/hostile)
  file(MAKE_DIRECTORY ${hostile_work})
  # Files too large for the image, written here rather than kept in the tree.
  set(size_4m 0)
  if(EXISTS ${hostile_work}/4_megabytes.vmus)
    file(SIZE ${hostile_work}/4_megabytes.vmus size_4m)
  endif()
  if(NOT size_4m EQUAL 4194304)
    string(REPEAT "A" 65536 bytes_65536)
    file(WRITE ${hostile_work}/65536_bytes.vmus "${bytes_65536}")
    string(REPEAT "${bytes_65536}" 64 bytes_4m)
    file(WRITE ${hostile_work}/4_megabytes.vmus "${bytes_4m}")
    set(bytes_65536)
    set(bytes_4m)
  endif()

  set(refusals
    "empty|${hostile_data}/empty.vmus|file is empty"
    "one_byte|${hostile_data}/one_byte.vmus|voice table is cut short"
    "no_voices|${hostile_data}/no_voices.vmus|song has no voices"
    "voices_13|${hostile_data}/voices_13.vmus|not a VMUS song (song has more than 12 voices)"
    "voices_255|${hostile_data}/voices_255.vmus|not a VMUS song (song has more than 12 voices)"
    "cut_short|${hostile_data}/cut_short.vmus|voice table is cut short"
    "65536_bytes|${hostile_work}/65536_bytes.vmus|not a VMUS song (text: file is larger than 65535 bytes)"
    "4_megabytes|${hostile_work}/4_megabytes.vmus|not a VMUS song (text: file is larger than 65535 bytes)"
    "device|/dev/zero|not a regular file"
    "missing|${hostile_work}/missing.vmus|file not found")
  foreach(entry ${refusals})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 song)
    list(GET fields 2 reason)
    add_test(NAME hostile.vmusplay.refuses_${name}
      COMMAND ${CMAKE_COMMAND} -DMODE=refuse -DVMUSPLAY=$<TARGET_FILE:vmusplay> -DSONG=${song}
        "-DREASON=${reason}" -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(hostile.vmusplay.refuses_${name} PROPERTIES TIMEOUT 150)
  endforeach()

  # Songs that never end, rendered, stop at a bound. At tempo 24 a tick is
  # 24 * 44100 / 1017450 = 1.04025 frames: 272694 whole frames in the 2^18
  # ticks; tempo 0 gives no frames at all. Twelve voices fetching 256 commands
  # a tick pass 2^22 fetches in tick 1366 (12 * 255 + 1365 * 3072): 1366 ticks
  # of 88.7678 frames, 121256 whole frames. At tempo 32767 the hour of song
  # time is reached in tick 111784 (3600 * 1017450 / 32767 = 111783.3); its
  # 635 MB go to standard output and are thrown away.
  foreach(entry "never_ends|262144|6.2|1090776" "tempo_zero|262144|0.0|0" "fetch_heavy|1366|2.7|485024"
                "slowest_tempo|111784|3600.0|-")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 ticks)
    list(GET fields 2 audio)
    list(GET fields 3 bytes)
    if(bytes STREQUAL "-")
      set(out -)
    else()
      set(out ${hostile_work}/${name}.raw)
    endif()
    add_test(NAME hostile.vmusplay.render_stops_${name}
      COMMAND ${CMAKE_COMMAND} -DMODE=render -DVMUSPLAY=$<TARGET_FILE:vmusplay> -DSONG=${hostile_data}/${name}.vmus
        -DOUT=${out} -DTICKS=${ticks} -DAUDIO=${audio} -DBYTES=${bytes} -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(hostile.vmusplay.render_stops_${name} PROPERTIES TIMEOUT 150)
    add_test(NAME hostile.vmusplay.info_stops_${name}
      COMMAND ${CMAKE_COMMAND} -DMODE=info -DVMUSPLAY=$<TARGET_FILE:vmusplay> -DSONG=${hostile_data}/${name}.vmus
        -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(hostile.vmusplay.info_stops_${name} PROPERTIES TIMEOUT 150)
  endforeach()
endif()
