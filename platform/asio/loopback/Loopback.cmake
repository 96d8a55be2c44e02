# The loopback ASIO driver. On Windows it is the COM server zelasioloopback.dll; natively its
# sources are part of the simulated machine (platform/win32/sim/Asio.cmake), which installs it.
# A test links zelasio_loopback_control for its control functions (zelasioloop/Loopback.h).
add_library(zelasio_loopback_control INTERFACE)
target_include_directories(zelasio_loopback_control INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(zelasio_loopback_control INTERFACE zelasio_interface)

if(WIN32)
  add_library(zelasioloopback SHARED
    ${CMAKE_CURRENT_LIST_DIR}/src/LoopbackDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/LoopbackControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/ComServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/zelasioloopback.def
  )
  target_compile_definitions(zelasioloopback PRIVATE ZELASIOLOOP_BUILDING)
  target_include_directories(zelasioloopback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(zelasioloopback PRIVATE zelasio_interface zel_options)
  target_link_libraries(zelasio_loopback_control INTERFACE zelasioloopback)
endif()
