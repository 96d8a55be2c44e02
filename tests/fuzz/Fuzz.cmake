# The fuzz targets: SetIOSettings with hostile settings strings, and the console's commands with
# hostile arguments. Each links the library's objects and runs on the simulated machine. With
# ZEL_FUZZ (the fuzz preset, scripts/fuzz) libFuzzer drives it; in every other build the replay
# driver runs it once over each file of its corpus, corpus/<target>/, as a CTest entry.
#
# The corpus seeds are real text: the settings strings that GetIOSettings wrote with the MME and
# the ASIO class's devices current on the default machine, and lines of the console's commands.
# A file's first byte picks the class or the command and the encoding of the rest (FuzzHost.h).

function(zel_add_fuzz_target name source corpus)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/FuzzHost.cpp)
  if(ZEL_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_compile_definitions(${name} PRIVATE ZEL_LIBFUZZER)
  else()
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ReplayMain.cpp)
  endif()
  target_link_libraries(${name} PRIVATE zel_options zelaudiodevice_internal zelasio_loopback_control)

  # libFuzzer, given the corpus folder and no runs, only replays it as well.
  set(_corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${corpus})
  if(ZEL_FUZZ)
    add_test(NAME ${name} COMMAND ${name} -runs=0 ${_corpus})
  else()
    add_test(NAME ${name} COMMAND ${name} ${_corpus})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS stress TIMEOUT 600)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

zel_add_fuzz_target(fuzz_settings SettingsFuzzer.cpp settings)
zel_add_fuzz_target(fuzz_console ConsoleFuzzer.cpp console)
