# The machine's ASIO driver: the loopback driver's sources (platform/asio/loopback), built into
# the machine, and their glue to its COM table and registry.
set(_loopback ${CMAKE_CURRENT_LIST_DIR}/../../asio/loopback)
target_sources(zelwin32sim PRIVATE
  ${_loopback}/src/LoopbackDriver.cpp
  ${_loopback}/src/LoopbackControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AsioLoopback.cpp
)
target_include_directories(zelwin32sim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../asio/include ${_loopback}/include ${_loopback}/src)
