# The self-test suite and its primer. Included after the library's target is made: the suite's
# public header needs the unit-test library, so the library passes it on to its hosts.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioPrimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SineGeneratorStream.cpp)
target_link_libraries(zelaudiodevice_objects PUBLIC zelunittesting)
target_link_libraries(zelaudiodevice PUBLIC zelunittesting)
