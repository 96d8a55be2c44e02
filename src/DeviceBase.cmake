# The device and device-class bases, the accessor interfaces and the null device and class.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceAccessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NullAudioDevice.cpp)
