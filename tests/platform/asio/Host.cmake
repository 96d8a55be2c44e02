# The host layer (driver list, loader, calls) against a fake driver that the test serves through
# the simulated machine's COM class table: native only.
if(NOT WIN32)
  zel_add_test(asio_host_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostTest.cpp
    LIBS zelasio zelwin32 Threads::Threads
    LABELS asio)
endif()
