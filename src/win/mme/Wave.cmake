# Wave sources of the MME back end.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Wave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveIn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveOut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveFunctions.cpp)
