# The manager, messages, ports, settings strings and console commands, on the scripted machine.
zel_add_test(manager_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrGroupChangeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrMessagesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrThreadsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConsoleCommandsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DevicePortTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessagesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp
  LIBS zel_scripted_device zelaudiodevice_internal
  LABELS framework)
