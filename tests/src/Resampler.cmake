zel_add_test(resampler_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Resampler/ResamplerRegistryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Resampler/LinearResamplerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Resampler/SincResamplerTest.cpp
  LIBS zelaudiodevice_internal
  LABELS signal)
