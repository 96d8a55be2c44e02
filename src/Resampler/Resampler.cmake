# The resampler registry, the linear and the windowed-sinc resamplers, and the file that fixes the
# order of the library's static registrations.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceResamplerBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceResamplerRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceLinearResampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceSincResampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Registrations.cpp)

# The sinc resampler computes with the sample-operation library: its objects go with the library's
# objects to every target that links the objects target (the DLL names them itself).
target_link_libraries(zelaudiodevice_objects PRIVATE zelkernels)
target_sources(zelaudiodevice_objects INTERFACE $<TARGET_OBJECTS:zelkernels>)
