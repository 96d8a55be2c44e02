# Tests of the MME back end: the wave wrappers and the free wave functions.
zel_add_test(mme_wave_function_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaveFunctionsTest.cpp
  LIBS zelaudiodevice_internal
  LABELS mme)
if(NOT WIN32)
  zel_add_test(mme_wave_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaveTest.cpp
    LIBS zelaudiodevice_internal
    LABELS mme)
endif()
