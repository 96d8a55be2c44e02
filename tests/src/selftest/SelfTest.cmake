# The unit-test library, the self-test suite and its primer.
zel_add_test(unit_testing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitTestingTest.cpp
  LIBS zelunittesting
  LABELS selftest)

# A program of its own: the tone's sample counter belongs to the process and starts at 0.
zel_add_test(selftest_tone_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SineGeneratorStreamTest.cpp
  LIBS zelaudiodevice_internal
  LABELS selftest)

if(NOT CMAKE_CROSSCOMPILING)
  # The suite on the simulated machine, with the primer's tone judged on what the output played.
  zel_add_test(selftest_suite_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceTestsTest.cpp
    LIBS zelaudiodevice_internal zel_tone_judge zelasio_loopback_control
    LABELS selftest)
else()
  # The suite through the DLL under Wine, on whatever devices the prefix has.
  zel_add_test(selftest_windows_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceTestsWindowsTest.cpp
    LIBS zelaudiodevice
    LABELS selftest)
endif()
