# Tests of the MME back end: the devices. Those on the simulated machine are native only; under
# Wine without a sound server there are no wave devices, which the shared tests cover.
set(_mme_device_tests ${CMAKE_CURRENT_LIST_DIR}/MMEAudioDeviceTest.cpp)
if(NOT WIN32)
  list(APPEND _mme_device_tests
    ${CMAKE_CURRENT_LIST_DIR}/MMEOutputDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MMEInputDeviceTest.cpp)
endif()
zel_add_test(mme_device_tests SOURCES ${_mme_device_tests} LIBS zelaudiodevice_internal zel_tone_judge LABELS mme)
