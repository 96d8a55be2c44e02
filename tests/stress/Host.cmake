# The host of the whole-system tests: the default machine, the library, a tally of its messages
# and a tone that follows every device change.
add_library(zel_stress_host STATIC ${CMAKE_CURRENT_LIST_DIR}/StressHost.cpp ${CMAKE_CURRENT_LIST_DIR}/StressHost.h
  ${CMAKE_CURRENT_LIST_DIR}/Watchdog.h)
target_include_directories(zel_stress_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zel_stress_host
  PUBLIC zelaudiodevice zelwin32 zelasio_loopback_control zel_tone_judge zel_tone_streams PRIVATE zel_options)

zel_add_test(stress_host_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StressHostTest.cpp LIBS zel_stress_host LABELS stress)
# Alone, so that the load of other tests does not make the sound drop out.
set_tests_properties(stress_host_tests PROPERTIES RUN_SERIAL TRUE)
