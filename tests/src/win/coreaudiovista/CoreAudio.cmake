# Tests of the Core Audio endpoint functions, the notification client and the DirectSound
# information. Natively they describe the hardware through the simulated machine's control
# interface; on Windows they run against the system's own endpoints and dsound.dll.
if(WIN32)
  zel_add_test(coreaudio_system_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemCoreAudioTest.cpp
    LIBS zelaudiodevice_internal
    LABELS mme)
else()
  zel_add_test(coreaudio_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/CoreAudioSupportTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/NotificationClientTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/DirectSoundHelperTest.cpp
    LIBS zelaudiodevice_internal
    LABELS mme)
endif()
