# COM, audio endpoints, DirectSound, device notifications and system information of the
# simulated machine.
target_sources(zelwin32sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ComObjects.cpp)
