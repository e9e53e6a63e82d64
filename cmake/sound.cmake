# The Ogg fixtures of the sound tests: written at build time by tools/oggmake, a native host
# program built like kvapack (Debian's Vorbis and Theora encoders), into build/fixtures/sound.
include(ExternalProject)
set(OGGMAKE_BINARY_DIR ${CMAKE_BINARY_DIR}/tools/oggmake)
set(OGGMAKE ${OGGMAKE_BINARY_DIR}/oggmake)
ExternalProject_Add(oggmake
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/oggmake
  BINARY_DIR ${OGGMAKE_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=c++
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1
  BUILD_BYPRODUCTS ${OGGMAKE})
set(SOUND_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures/sound)
set(SOUND_FIXTURES)
foreach(name tone_44k_stereo_2s tone_44k_stereo_half tone_44k_stereo_tenth empty_44k_stereo tone_22k_mono_1s tone_8k_mono_180s tone_8k_mono_200s
        tiny_44k_stereo_3f silence_22k_stereo_half theora_first_22k chain_44k_stereo_twice chain_44k_stereo_then_22k_mono
        sweep_8k_mono_30min pagestream_8k_mono_30min)
  list(APPEND SOUND_FIXTURES ${SOUND_FIXTURE_DIR}/${name}.ogg)
endforeach()
add_custom_command(OUTPUT ${SOUND_FIXTURES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SOUND_FIXTURE_DIR}
  COMMAND ${OGGMAKE} ${SOUND_FIXTURE_DIR}
  DEPENDS oggmake ${OGGMAKE}
  COMMENT "Writing the Ogg fixtures of the sound tests")
# The WAVE and MP3 fixtures: tools/wavemake, built the same way (Debian's LAME library).
set(WAVEMAKE_BINARY_DIR ${CMAKE_BINARY_DIR}/tools/wavemake)
set(WAVEMAKE ${WAVEMAKE_BINARY_DIR}/wavemake)
ExternalProject_Add(wavemake
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/wavemake
  BINARY_DIR ${WAVEMAKE_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=c++
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1
  BUILD_BYPRODUCTS ${WAVEMAKE})
set(WAVE_FIXTURES)
foreach(name tone_44k_stereo_1s.wav tone_22k_mono_half.wav tone_48k_stereo_float.wav tone_22k_stereo_ima.wav
        tone_44k_stereo_2s.mp3 tone_22k_mono_1s.mp3 tone_44k_stereo_1s_free.mp3
        tone_8k_mono_1s.mp3 tone_44k_stereo_info.mp3 tone_8k_mono_vbr_half.mp3 tone_16k_mono_8kbps.mp3
        tone_44k_mono_two_tags.mp3 tone_44k_stereo_joined.mp3 tone_8k_mono_200s.mp3
        sweep_44k_stereo_v6.mp3 sweep_32k_stereo_v7.mp3 sweep_8k_stereo_v9.mp3 programme_44k_stereo_v5_long.mp3
        sweep_48k_stereo_v4.mp3 sweep_24k_mono_v6.mp3 sweep_22k_stereo_v5.mp3 sweep_16k_mono_v7.mp3
        sweep_12k_mono_v9.mp3 sweep_11k_stereo_v8.mp3
        tone_44k_stereo_crc.mp3 tone_44k_stereo_then_mono.mp3 tone_44k_mono_then_stereo.mp3
        sweep_44k_stereo_after_mono_frames.mp3 sweep_44k_stereo_after_48k_frames.mp3
        sweep_44k_stereo_after_mono_jingle.mp3 programme_44k_stereo_among_17_formats.mp3
        programme_44k_stereo_mpeg25_layer1_inside.mp3 sweep_22k_mono_v7_free_lookalikes.mp3
        songs_44k_22k_equal.mp3 songs_22k_44k_equal.mp3 songs_44k_48k_equal.mp3)
  list(APPEND WAVE_FIXTURES ${SOUND_FIXTURE_DIR}/${name})
  # The files as encoders write them have the reference decoder's sound beside them.
  if(name MATCHES "(_info|_vbr_half|_8kbps|_two_tags|_joined|_v[0-9]|_long|_crc|_then_mono|_then_stereo|_after_.*|_among_.*|_inside|_lookalikes|_equal).mp3$")
    list(APPEND WAVE_FIXTURES ${SOUND_FIXTURE_DIR}/${name}.pcm)
  endif()
endforeach()
add_custom_command(OUTPUT ${WAVE_FIXTURES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SOUND_FIXTURE_DIR}
  COMMAND ${WAVEMAKE} ${SOUND_FIXTURE_DIR}
  DEPENDS wavemake ${WAVEMAKE}
  COMMENT "Writing the WAVE and MP3 fixtures of the sound tests")
add_custom_target(sound_fixtures ALL DEPENDS ${SOUND_FIXTURES} ${WAVE_FIXTURES})
# The fuzz test's WAVE and MP3 seeds and mutations, shared with the sanitized host program.
target_sources(sound_test_sound_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/sound/sound_fuzz_inputs.cpp)
# The readers' walks over a file's bytes under the address and undefined-behaviour sanitizers:
# a host program built the same way from the library's sources (tests/sound/sanitized), run by
# ctest without Wine over the fixtures; any report fails it.
set(WALKS_SANITIZED_BINARY_DIR ${CMAKE_BINARY_DIR}/sound_walks_sanitized)
set(WALKS_SANITIZED ${WALKS_SANITIZED_BINARY_DIR}/sound_walks_sanitized)
ExternalProject_Add(sound_walks_sanitized
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/sound/sanitized
  BINARY_DIR ${WALKS_SANITIZED_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=c++
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1
  BUILD_BYPRODUCTS ${WALKS_SANITIZED})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testrun/sound_walks_sanitized)
add_test(NAME sound_walks_sanitized COMMAND ${WALKS_SANITIZED} ${SOUND_FIXTURE_DIR}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testrun/sound_walks_sanitized)
set_tests_properties(sound_walks_sanitized PROPERTIES TIMEOUT 300)
# The long VBR files of the MP3 benchmark (bench/mp3_long_files.cpp), written when it is built.
set(BENCH_SOUND_DIR ${CMAKE_BINARY_DIR}/fixtures/bench)
set(BENCH_SOUND_FILES ${BENCH_SOUND_DIR}/vbr_170s.mp3 ${BENCH_SOUND_DIR}/vbr_300s.mp3 ${BENCH_SOUND_DIR}/vbr_600s.mp3)
add_custom_command(OUTPUT ${BENCH_SOUND_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BENCH_SOUND_DIR}
  COMMAND ${WAVEMAKE} --long ${BENCH_SOUND_DIR}
  DEPENDS wavemake ${WAVEMAKE}
  COMMENT "Writing the long MP3 files of the MP3 benchmark")
add_custom_target(bench_sound_files DEPENDS ${BENCH_SOUND_FILES})
if(TARGET bench_mp3_long_files)
  add_dependencies(bench_mp3_long_files bench_sound_files)
endif()

# Many loads at once in child processes with the processors kept busy: minutes on a loaded machine.
set_tests_properties(sound_test_sound_many_loads PROPERTIES TIMEOUT 900)
# The fuzz waits up to a minute for each graph left to its thread: four minutes on a loaded machine.
set_tests_properties(sound_test_sound_fuzz PROPERTIES TIMEOUT 900)
# Six children decoding on sixteen threads each: nearly four minutes on a loaded machine.
set_tests_properties(sound_test_sound_mp3 PROPERTIES TIMEOUT 900)
# Three children, each waiting up to two minutes for a stop a loaded machine makes slow, so that
# a slow stop is told from one that never returns before the program's limit.
set_tests_properties(sound_test_sound_mp3_stalls PROPERTIES TIMEOUT 900)
file(GLOB SOUND_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/sound/test_*.cpp)
foreach(src ${SOUND_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_dependencies(sound_${name} sound_fixtures)
endforeach()

# The back-end choice again with parts of XAudio2 and DirectSound switched off by Wine DLL
# overrides, and once without any output device (an ALSA without configuration); each run
# checks its log lines and the back-end it ended with.
set(SOUND_OVERRIDE_RUNS
  "xaudio2.7|xaudio2_8=d|"
  "no-x3daudio|xaudio2_8,x3daudio1_7=d|"
  "no-xaudio2|xaudio2_8,xaudio2_7=d|"
  "none|xaudio2_8,xaudio2_7,dsound=d|"
  "no-endpoint||ALSA_CONFIG_PATH=/dev/null")
foreach(run ${SOUND_OVERRIDE_RUNS})
  string(REPLACE "|" ";" fields "${run}")
  list(GET fields 0 expect)
  list(GET fields 1 overrides)
  list(GET fields 2 extra)
  string(REPLACE "." "" label "${expect}")
  string(REPLACE "-" "_" label "${label}")
  set(name sound_backend_${label})
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${name})
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${name} COMMAND sound_test_sound_backends --gtest_filter=SoundBackend.ChoiceFollowsTheDllOverrides
    WORKING_DIRECTORY ${workdir})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT
    "KORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};KORVEL_SOUND_EXPECT=${expect};WINEDLLOVERRIDES=mscoree,mshtml=\\;${overrides};${extra}")
endforeach()
