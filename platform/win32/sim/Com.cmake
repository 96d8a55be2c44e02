# COM, audio endpoints, DirectSound, device notifications and system information of the
# simulated machine.
target_sources(zelwin32sim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ComObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComEndpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComDirectSound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotifyDevices.cpp
)
