zel_add_test(stacked_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDeviceClassTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDeviceProcessingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDeviceThreadTest.cpp
  LIBS zel_scripted_device
  LABELS stacked)

# A program of its own: it replaces the global allocation functions to count them.
zel_add_test(stacked_allocation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MultiAudioDeviceAllocationTest.cpp
  LIBS zel_scripted_device
  LABELS stacked)
