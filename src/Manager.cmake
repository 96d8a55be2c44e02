# The manager and the exported functions: selection, group changes, messages, ports, settings
# strings and the console commands.
target_sources(zelaudiodevice_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrGroupChange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrPorts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMgrSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DevicePort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Settings.cpp)
