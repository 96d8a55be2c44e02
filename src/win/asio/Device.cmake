# Device sources of the ASIO back end.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AsioAudioDeviceProcessing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AsioSampleTypes.cpp)
