# Tests of the MME back end.
if(NOT CMAKE_CROSSCOMPILING)
  # The class's unit tests, on the simulated machine that their control interface describes.
  zel_add_test(mme_class_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDeviceClassTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDeviceClassDeviceChangeTest.cpp
    LIBS zelaudiodevice_internal
    LABELS mme)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  # The back end as a host uses it, judged by what the simulated machine played.
  zel_add_test(mme_system_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MMESystemTest.cpp
    LIBS zelaudiodevice_internal zel_tone_judge
    LABELS mme)
endif()

if(CMAKE_CROSSCOMPILING)
  # The class on the real Windows API, under Wine: whatever devices the system has.
  zel_add_test(mme_class_windows_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDeviceClassWindowsTest.cpp
    LIBS zelaudiodevice_internal
    LABELS mme)
endif()
