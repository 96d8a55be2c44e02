# The float WAVE file writer, and the check that readers we did not write read its files back.
zel_add_test(file_writer_tests SOURCES AudioFileWriterTest.cpp LIBS zelaudiodevice_internal LABELS signal)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  target_link_libraries(file_writer_tests PRIVATE PkgConfig::SNDFILE)
  target_compile_definitions(file_writer_tests PRIVATE ZEL_TEST_WITH_SNDFILE)
else()
  # Under Wine the test program writes the files and the samples they must give back; libsndfile
  # reads them on this side afterwards.
  set(_readback_dir ${CMAKE_CURRENT_BINARY_DIR}/file_writer_readback)
  set_property(TEST file_writer_tests APPEND PROPERTY ENVIRONMENT "ZEL_FILE_WRITER_EXPORT=Z:${_readback_dir}")
  set_property(TEST file_writer_tests APPEND PROPERTY FIXTURES_SETUP file_writer_files)
  add_test(NAME file_writer_tests_readback
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/AudioFileWriterReadBack.sh ${_readback_dir})
  set_tests_properties(file_writer_tests_readback PROPERTIES
    FIXTURES_REQUIRED file_writer_files LABELS signal TIMEOUT 300)
endif()
