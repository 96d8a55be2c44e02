# The float WAVE file writer.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioFileWriter.cpp
)
