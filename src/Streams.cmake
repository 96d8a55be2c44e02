# The per-channel rings and the host streams.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioDevicePhysicalStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceChannelMapStream.cpp)
