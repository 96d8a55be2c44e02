# The resampler registry, the linear and the windowed-sinc resamplers, and the file that fixes the
# order of the library's static registrations.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceResamplerBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceResamplerRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceLinearResampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceSincResampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Registrations.cpp)
