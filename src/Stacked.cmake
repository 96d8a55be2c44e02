# The stacked device and its class.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDeviceClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDeviceProcessing.cpp)
