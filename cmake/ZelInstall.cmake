# cmake --install: the public headers, the shared libraries (on Windows the DLLs with their import
# libraries and the MinGW runtime beside them) and the CMake package that find_package(zelaudiodevice)
# reads. Included at the end of the top-level CMakeLists.txt, once every target exists.
#
# The package is written by hand rather than exported: its targets are imported from the files
# installed here, and it finds Boost's headers (which the public headers include) on the machine
# that uses it, as this build does.
include(CMakePackageConfigHelpers)

# The libraries of the package, in the order in which they depend on one another. Natively the
# simulated machine is one of them: the installed library runs on it.
set(ZEL_INSTALLED_LIBRARIES zelcore zelmediatypes zelunittesting zelaudiodevice)
if(NOT WIN32)
  list(PREPEND ZEL_INSTALLED_LIBRARIES zelwin32sim)
  # Each installed library finds the others in its own folder.
  set_target_properties(${ZEL_INSTALLED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS ${ZEL_INSTALLED_LIBRARIES}
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib)
if(WIN32)
  # The DLLs share one C++ runtime with the host, which ships these beside them.
  install(FILES ${ZEL_MINGW_RUNTIME_DLLS} DESTINATION bin)
endif()

# Headers: each library's own folder, and the export header generated beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zelaudiodevice ${PROJECT_BINARY_DIR}/include/zelaudiodevice
  DESTINATION include)
foreach(_library zelcore zelmediatypes zelunittesting)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/${_library}/include/${_library}
    ${PROJECT_BINARY_DIR}/platform/${_library}/include/${_library} DESTINATION include)
endforeach()
# The one Windows header; natively with the simulated machine's declarations and control interface.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/win32/include/zelwin32/Win32.h DESTINATION include/zelwin32)
else()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/win32/include/zelwin32 DESTINATION include)
endif()

# The package: its configuration file learns the file names of this build's libraries.
set(ZEL_PACKAGE_DIR lib/cmake/zelaudiodevice)
set(ZEL_PACKAGE_WINDOWS ${WIN32})
foreach(_library IN LISTS ZEL_INSTALLED_LIBRARIES)
  if(WIN32)
    set(ZEL_FILE_${_library} "bin/${CMAKE_SHARED_LIBRARY_PREFIX}${_library}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    set(ZEL_IMPLIB_${_library} "lib/${CMAKE_IMPORT_LIBRARY_PREFIX}${_library}${CMAKE_IMPORT_LIBRARY_SUFFIX}")
  else()
    set(ZEL_FILE_${_library} "lib/${CMAKE_SHARED_LIBRARY_PREFIX}${_library}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    set(ZEL_IMPLIB_${_library} "")
  endif()
endforeach()
# What a Windows host ships beside its program: the package's DLLs and the runtime they share, by
# name, so that other DLLs installed into the same prefix are not among them.
set(ZEL_RUNTIME_DLL_NAMES "")
if(WIN32)
  foreach(_library IN LISTS ZEL_INSTALLED_LIBRARIES)
    list(APPEND ZEL_RUNTIME_DLL_NAMES "${CMAKE_SHARED_LIBRARY_PREFIX}${_library}${CMAKE_SHARED_LIBRARY_SUFFIX}")
  endforeach()
  foreach(_dll IN LISTS ZEL_MINGW_RUNTIME_DLLS)
    get_filename_component(_dll_name "${_dll}" NAME)
    list(APPEND ZEL_RUNTIME_DLL_NAMES "${_dll_name}")
  endforeach()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zelaudiodeviceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zelaudiodeviceConfig.cmake @ONLY)
# 0.x: a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zelaudiodeviceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zelaudiodeviceConfig.cmake
  ${PROJECT_BINARY_DIR}/package/zelaudiodeviceConfigVersion.cmake DESTINATION ${ZEL_PACKAGE_DIR})
