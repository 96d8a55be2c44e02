# Tests of the loopback ASIO driver, through its slots: natively the simulated machine's class,
# under Wine the DLL's, created through COM.
zel_add_test(asio_loopback_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoopbackDriverTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoopbackTestHost.cpp
  LIBS zelasio_loopback_control
  LABELS asio)

if(WIN32)
  # The DLL as a COM server: registered as regsvr32 registers it, then created by a plain program.
  zel_add_test(asio_loopback_com_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/LoopbackComServerTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/LoopbackTestHost.cpp
    LIBS zelasio_loopback_control
    LABELS asio)
  # Under Wine the prefix's registry is shared by the programs that CTest runs at once: every
  # program that installs, removes or loads an ASIO driver there takes this lock.
  set_tests_properties(asio_loopback_tests asio_loopback_com_tests PROPERTIES RESOURCE_LOCK zel_asio_registry)
endif()
