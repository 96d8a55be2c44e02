zel_add_test(device_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceClassTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NullAudioDeviceTest.cpp
  LIBS zel_scripted_device
  LABELS framework)
