# Devices sources of the MME back end.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MMEInputDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MMEOutputDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MMEDeviceFactory.cpp)
