# Class sources of the ASIO back end.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceClassSettings.cpp)
