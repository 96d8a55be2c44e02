# The wave API. win32_sound_tests runs unchanged on the simulated machine and, in the Windows
# build, under Wine with a private PulseAudio server whose null sink gives it a wave output and
# input; win32_sound_sim_tests covers the simulated sound hardware's control interface.
if(NOT WIN32)
  zel_add_test(win32_sound_tests
    SOURCES SoundApiTest.cpp
    LIBS zelwin32 Threads::Threads
    LABELS platform)
  zel_add_test(win32_sound_sim_tests
    SOURCES SoundSimTest.cpp
    LIBS zelwin32 Threads::Threads
    LABELS platform)
else()
  # As zel_add_test, but run inside the sound server: Wine has no wave device without one.
  add_executable(win32_sound_tests SoundApiTest.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(win32_sound_tests PRIVATE zel_options zel_test_support GTest::gmock zelwin32 Threads::Threads)
  add_test(NAME win32_sound_tests
    COMMAND bash -c "source \"$1/scripts/lib/pulse-env.sh\" && zel_pulse_start || exit 1; \"$1/scripts/wine-run\" \"$2\" --gtest_color=no; rc=$?; zel_pulse_stop; exit $rc"
      run-in-sound-server ${PROJECT_SOURCE_DIR} $<TARGET_FILE:win32_sound_tests>)
  set_tests_properties(win32_sound_tests PROPERTIES LABELS platform TIMEOUT 600)
endif()
