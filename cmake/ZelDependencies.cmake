# Boost (header-only), GoogleTest and the MinGW runtime.
find_path(ZEL_BOOST_INCLUDE_DIR boost/version.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT ZEL_BOOST_INCLUDE_DIR)
  message(FATAL_ERROR "Boost headers not found (Debian package libboost-dev)")
endif()

add_library(zel_boost INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # The cross compiler must not see the build machine's /usr/include: give it a folder that
  # holds nothing but a link to the Boost headers.
  set(_boost_dir ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${_boost_dir})
  if(NOT EXISTS ${_boost_dir}/boost)
    file(CREATE_LINK ${ZEL_BOOST_INCLUDE_DIR}/boost ${_boost_dir}/boost SYMBOLIC)
  endif()
  target_include_directories(zel_boost SYSTEM INTERFACE ${_boost_dir})
else()
  target_include_directories(zel_boost SYSTEM INTERFACE ${ZEL_BOOST_INCLUDE_DIR})
endif()
target_compile_definitions(zel_boost INTERFACE BOOST_ALL_NO_LIB BOOST_SIGNALS2_NO_DEPRECATION_WARNING)

find_package(Threads REQUIRED)

if(ZEL_BUILD_TESTS)
  set(ZEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS ${ZEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${ZEL_GOOGLETEST_SOURCE_DIR}")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(WIN32)
  # The programs under Wine find the MinGW runtime beside them.
  get_filename_component(_cxx_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE _stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
    OUTPUT_VARIABLE _gcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_file(_winpthread libwinpthread-1.dll PATHS /usr/${ZEL_MINGW_TRIPLE}/lib
    NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  set(ZEL_MINGW_RUNTIME_DLLS ${_stdcxx} ${_gcc} ${_winpthread})
  foreach(_dll IN LISTS ZEL_MINGW_RUNTIME_DLLS)
    if(NOT EXISTS ${_dll})
      message(FATAL_ERROR "MinGW runtime DLL not found: ${_dll}")
    endif()
    file(COPY ${_dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endforeach()
endif()
