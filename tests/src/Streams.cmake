zel_add_test(stream_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioDevicePhysicalStreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceChannelMapStreamTest.cpp
  LIBS zelaudiodevice_internal
  LABELS signal)
