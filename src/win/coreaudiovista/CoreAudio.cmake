# CoreAudio sources of the MME back end: the endpoint functions, the notification client, and
# what DirectSound tells of the wave devices.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CoreAudioSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceChangeNotificationClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../mme/DirectSoundHelper.cpp)
