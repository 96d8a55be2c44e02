# Class sources of the MME back end.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDeviceClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDeviceClassSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDeviceClassDeviceChange.cpp)
