# Compiler settings shared by every target of the project (not by third-party code).
add_library(zel_options INTERFACE)
target_compile_options(zel_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  -ffp-contract=off)
if(ZEL_WARNINGS_AS_ERRORS)
  target_compile_options(zel_options INTERFACE -Werror)
endif()

# Sanitizers apply to everything, third-party code included, so that instrumented and
# uninstrumented code never meet in one process.
if(ZEL_SANITIZE)
  add_compile_options(-fsanitize=${ZEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZEL_SANITIZE})
endif()

# The fuzz preset (clang only): every target carries libFuzzer's coverage instrumentation, and the
# fuzz targets alone link its driver (tests/fuzz).
option(ZEL_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(ZEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEL_FUZZ needs clang (the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
  # clang calls libatomic for atomics that it does not make lock-free inline (a complex<float>).
  target_link_libraries(zel_options INTERFACE atomic)
endif()

if(WIN32)
  # Windows names DLLs without the "lib" prefix: zelcore.dll, zelaudiodevice.dll.
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
  set(CMAKE_IMPORT_LIBRARY_PREFIX "")
  # Exceptions cross between our DLLs, so every module shares the MinGW runtime DLLs.
  target_compile_definitions(zel_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0601)
endif()
