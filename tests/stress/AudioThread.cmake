# The audio thread's promises: no allocation on the render, capture and buffer-switch paths, no
# wait for the device lock, and no busy loop while an output waits, is suspended or is unplugged.
# The program replaces the allocation functions (AllocationCount.cpp) and takes device locks, so it
# links the library's objects and builds the shared host's and tone's sources in.
zel_add_test(audio_thread_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AllocationCountTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioThreadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StressHost.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/ToneStreams.cpp
  LIBS zelaudiodevice_internal zelwin32 zelasio_loopback_control zel_tone_judge
  LABELS stress)
# The call stacks of allocations that a failure prints name the program's own functions.
set_target_properties(audio_thread_tests PROPERTIES ENABLE_EXPORTS ON)
# Alone, so that the load of other tests neither makes the sound drop out nor hides a busy thread.
set_tests_properties(audio_thread_tests PROPERTIES RUN_SERIAL TRUE)
