# COM, endpoints, DirectSound, device notifications and system information. com_tests runs
# unchanged on the simulated machine and, in the Windows build, under Wine inside a private
# PulseAudio server, so that Wine has endpoints and DirectSound devices to show; com_sim_tests
# needs the machine's control interface.
if(NOT WIN32)
  zel_add_test(com_tests
    SOURCES ComTest.cpp
    LIBS zelwin32 Threads::Threads
    LABELS platform)
  zel_add_test(com_sim_tests
    SOURCES ComSimTest.cpp
    LIBS zelwin32 Threads::Threads
    LABELS platform)
else()
  add_executable(com_tests ComTest.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(com_tests PRIVATE zel_options zel_test_support GTest::gmock zelwin32 Threads::Threads)
  add_test(NAME com_tests
    COMMAND bash -c "source \"$1/scripts/lib/pulse-env.sh\" && zel_pulse_start || exit 1; \"$1/scripts/wine-run\" \"$2\" --gtest_color=no; rc=$?; zel_pulse_stop; exit $rc"
      run-in-sound-server ${PROJECT_SOURCE_DIR} $<TARGET_FILE:com_tests>)
  set_tests_properties(com_tests PROPERTIES LABELS platform TIMEOUT 600)
endif()
