zel_add_test(stream_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioDevicePhysicalStreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceChannelMapStreamTest.cpp
  LIBS zelaudiodevice_internal
  LABELS signal)

# zelaudiodevice_internal is meant to bring the library's objects; until it does, link them here.
get_target_property(_zel_stream_internal_sources zelaudiodevice_internal INTERFACE_SOURCES)
get_target_property(_zel_stream_internal_links zelaudiodevice_internal INTERFACE_LINK_LIBRARIES)
if(NOT "${_zel_stream_internal_sources};${_zel_stream_internal_links}" MATCHES "TARGET_OBJECTS:zelaudiodevice_objects")
  target_sources(stream_tests PRIVATE $<TARGET_OBJECTS:zelaudiodevice_objects>)
endif()
