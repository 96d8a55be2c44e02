# Tests of the ASIO back end: the device.
zel_add_test(asio_sample_type_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsioSampleTypesTest.cpp
  LIBS zelaudiodevice_internal
  LABELS asio)

if(NOT CMAKE_CROSSCOMPILING)
  # The device on the simulated machine's loopback driver, which a test configures and clocks.
  zel_add_test(asio_device_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceEventsTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceLifetimeTest.cpp
    LIBS zelaudiodevice_internal zelasio_loopback_control
    LABELS asio)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  # The back end as a host uses it, through the exported functions, judged by ear.
  zel_add_test(asio_system_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsioSystemTest.cpp ${CMAKE_CURRENT_LIST_DIR}/AsioDriverFailureTest.cpp
    LIBS zelaudiodevice_internal zel_tone_judge zelasio_loopback_control
    LABELS asio)
endif()
