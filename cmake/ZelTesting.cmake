# zel_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One program per test file group and one CTest entry per program: under Wine every process
# start is a risk, so the cases of a program run in one process.
function(zel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(${name} PRIVATE zel_options zel_test_support GTest::gmock ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  # Under Wine the prefix's registry is shared by the programs that CTest runs at once. A test on
  # the scripted machine expects no ASIO driver there, so it does not run while a test installs one.
  if(WIN32 AND "zel_scripted_device" IN_LIST T_LIBS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zel_asio_registry)
  endif()
  if(NOT WIN32)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()
