# Tests of the ASIO class, on the simulated machine's loopback drivers.
if(NOT CMAKE_CROSSCOMPILING)
  zel_add_test(asio_class_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceClassTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceClassSettingsTest.cpp
    LIBS zelaudiodevice_internal zelasio_loopback_control
    LABELS asio)
endif()
