# SPDX-License-Identifier: MIT
# GStreamer's own tools on the built plug-in, run as a script (cmake -P) with
# GST_PLUGIN_PATH at the plug-in's directory and a registry of the test's own:
#   MODE=inspect: gst-inspect-1.0 lists the plug-in's element, its caps,
#     rank and mute, loops and fade properties, and the type finder;
#   MODE=render: PIPE (typefind or decodebin) in
#     `gst-launch-1.0 filesrc location=SONG ! PIPE ! filesink` writes exactly
#     the bytes of `vmusplay -q SONG OUT.raw` (the element's loops and fade
#     are vmusplay's: a looping song plays twice round and a 10 s fade, one
#     that falls silent ends there); PIPE f32_48000 asks vmusdec for F32LE at
#     48000 Hz, the bytes of `vmusplay -q --rate 48000 --float`; PIPE loops0
#     is `vmusdec loops=0`, the bytes of `vmusplay -q --loops 0` (a song that
#     does not end renders to the run limit);
#   MODE=mute: `... ! vmusdec mute=MUTE ! filesink` writes exactly the bytes
#     gst_mute_reference (REFERENCE) renders with those voices muted, and
#     differs from the unmuted render;
#   MODE=discover: gst-discoverer-1.0 -v reports the duration of those frames
#     and the title vmusplay --info shows;
#   MODE=play: gst-play-1.0 into fakesink plays the song to its end.
# (Refused files are the C test's: gst-launch-1.0 1.22 quits its main loop
# from the bus's sync handler, so an error posted before that loop runs, as a
# refusal of a file of a few bytes can be, leaves it waiting for ever.)
# Every tool's output is captured, and GST_DEBUG is unset.
function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

unset(ENV{GST_DEBUG})
set(ENV{GST_PLUGIN_PATH} "${PLUGIN_DIR}")
set(ENV{GST_REGISTRY} "${REGISTRY}")

# run(OUT RC COMMAND...): the command's status and its standard output and
# error together.
function(run out_var rc_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

function(expect_in text pattern what)
  string(FIND "${text}" "${pattern}" at)
  if(at EQUAL -1)
    fail("${what}: no [${pattern}] in [${text}]")
  endif()
endfunction()

# The reference: vmusplay's raw render of SONG into WORK/NAME.ref.raw (with
# the options after raw, if any).
function(reference song raw)
  run(out rc ${VMUSPLAY} -q ${ARGN} ${song} ${raw})
  if(NOT rc EQUAL 0)
    fail("vmusplay ${song}: status ${rc}: ${out}")
  endif()
endfunction()

get_filename_component(name "${SONG}" NAME_WE)

if(MODE STREQUAL "inspect")
  run(out rc ${GST_INSPECT} vmus)
  if(NOT rc EQUAL 0)
    fail("gst-inspect-1.0 vmus: status ${rc}: ${out}")
  endif()
  foreach(p "Name                     vmus" "vmusdec: VMUS song decoder" "audio/x-vmus: vmus" "1 elements"
            "1 typefinders")
    expect_in("${out}" "${p}" "gst-inspect-1.0 vmus")
  endforeach()
  run(out rc ${GST_INSPECT} vmusdec)
  if(NOT rc EQUAL 0)
    fail("gst-inspect-1.0 vmusdec: status ${rc}: ${out}")
  endif()
  foreach(p "primary (256)" "Codec/Decoder/Audio" "audio/x-vmus" "format: { (string)S16LE, (string)F32LE }"
            "layout: interleaved" "rate: [ 8000, 192000 ]" "channels: 2" "mute                : Voices to silence"
            "String. Default: \"\"" "loops               : Times a song that loops plays its loop"
            "Integer. Range: 0 - 100 Default: 2" "fade                : The fade after a looping song's loops"
            "Unsigned Integer. Range: 0 - 600000 Default: 10000")
    expect_in("${out}" "${p}" "gst-inspect-1.0 vmusdec")
  endforeach()
elseif(MODE STREQUAL "render")
  set(ref ${WORK}/${name}.${PIPE}.ref.raw)
  set(got ${WORK}/${name}.${PIPE}.raw)
  file(REMOVE ${ref} ${got})
  if(PIPE STREQUAL "f32_48000")
    reference(${SONG} ${ref} --rate 48000 --float)
  elseif(PIPE STREQUAL "loops0")
    reference(${SONG} ${ref} --loops 0)
  else()
    reference(${SONG} ${ref})
  endif()
  if(PIPE STREQUAL "typefind")
    set(middle typefind ! vmusdec)
  elseif(PIPE STREQUAL "f32_48000")
    set(middle typefind ! vmusdec ! audio/x-raw,format=F32LE,rate=48000)
  elseif(PIPE STREQUAL "loops0")
    set(middle typefind ! vmusdec loops=0)
  else()
    set(middle decodebin)
  endif()
  run(out rc ${GST_LAUNCH} -q filesrc location=${SONG} ! ${middle} ! filesink location=${got})
  if(NOT rc EQUAL 0)
    fail("gst-launch-1.0 with ${PIPE}: status ${rc}: ${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ref} ${got} RESULT_VARIABLE differ)
  file(SIZE ${ref} ref_size)
  file(SIZE ${got} got_size)
  file(REMOVE ${ref} ${got})
  if(NOT differ EQUAL 0)
    fail("${got_size} bytes through ${PIPE} differ from vmusplay's ${ref_size}")
  endif()
elseif(MODE STREQUAL "mute")
  string(REGEX REPLACE "[^0-9]" "_" id "${MUTE}")  # one set of files per list: the tests run at once
  set(ref ${WORK}/${name}.mute${id}.ref.raw)
  set(plain ${WORK}/${name}.mute${id}.plain.raw)
  set(got ${WORK}/${name}.mute${id}.raw)
  file(REMOVE ${ref} ${plain} ${got})
  run(out rc ${REFERENCE} ${SONG} ${MUTE} ${ref})
  if(NOT rc EQUAL 0)
    fail("gst_mute_reference ${SONG} ${MUTE}: status ${rc}: ${out}")
  endif()
  reference(${SONG} ${plain})
  run(out rc ${GST_LAUNCH} -q filesrc location=${SONG} ! typefind ! vmusdec mute=${MUTE} ! filesink location=${got})
  if(NOT rc EQUAL 0)
    fail("gst-launch-1.0 with mute=${MUTE}: status ${rc}: ${out}")
  endif()
  if(NOT out STREQUAL "")
    fail("gst-launch-1.0 with mute=${MUTE} said [${out}]")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ref} ${got} RESULT_VARIABLE differ)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${plain} ${got} RESULT_VARIABLE unmuted)
  file(SIZE ${got} got_size)
  file(REMOVE ${ref} ${plain} ${got})
  if(NOT differ EQUAL 0)
    fail("${got_size} bytes with mute=${MUTE} differ from the library's render with those voices muted")
  endif()
  if(unmuted EQUAL 0)
    fail("mute=${MUTE} silenced nothing: the output is the unmuted render")
  endif()
elseif(MODE STREQUAL "discover")
  set(ref ${WORK}/${name}.discover.ref.raw)
  reference(${SONG} ${ref})
  file(SIZE ${ref} bytes)
  file(REMOVE ${ref})
  # Duration as the discoverer prints it: H:MM:SS.nnnnnnnnn, the frames'
  # time in ns rounded down.
  math(EXPR ns "${bytes} / 4 * 1000000000 / 44100")
  math(EXPR s "${ns} / 1000000000")
  math(EXPR frac "${ns} % 1000000000")
  math(EXPR h "${s} / 3600")
  math(EXPR m "${s} / 60 % 60")
  math(EXPR s "${s} % 60")
  foreach(v m s)
    if(${v} LESS 10)
      set(${v} "0${${v}}")
    endif()
  endforeach()
  string(LENGTH "${frac}" digits)
  while(digits LESS 9)
    set(frac "0${frac}")
    math(EXPR digits "${digits} + 1")
  endwhile()
  # The title: the first line of vmusplay's title block that is not blank.
  run(info rc ${VMUSPLAY} --info ${SONG})
  if(NOT rc EQUAL 0 OR NOT info MATCHES "\nTitle:([^\n]*\n( [^\n]*\n)*)")
    fail("vmusplay --info: status ${rc}: ${info}")
  endif()
  string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
  set(title "")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(title STREQUAL "" AND NOT line STREQUAL "")
      set(title "${line}")
    endif()
  endforeach()
  if(title STREQUAL "")
    fail("no title in [${info}]")
  endif()
  run(out rc ${GST_DISCOVERER} -v ${SONG})
  if(NOT rc EQUAL 0)
    fail("gst-discoverer-1.0: status ${rc}: ${out}")
  endif()
  expect_in("${out}" "Duration: ${h}:${m}:${s}.${frac}\n" "gst-discoverer-1.0")
  expect_in("${out}" "title: ${title}\n" "gst-discoverer-1.0")
  expect_in("${out}" "audio codec: VMUS chip music" "gst-discoverer-1.0")
  expect_in("${out}" "Seekable: yes" "gst-discoverer-1.0")
elseif(MODE STREQUAL "play")
  run(out rc ${GST_PLAY} --no-interactive --audiosink=fakesink ${SONG})
  if(NOT rc EQUAL 0)
    fail("gst-play-1.0: status ${rc}: ${out}")
  endif()
  expect_in("${out}" "Reached end of play list." "gst-play-1.0")
  if(out MATCHES "ERROR|WARNING|CRITICAL")
    fail("gst-play-1.0: [${out}]")
  endif()
else()
  fail("unknown MODE ${MODE}")
endif()
