# The storm: a seeded random sequence of machine changes while the tone plays. CI runs a short
# one; ZEL_STORM_EVENTS=10000 runs the long one by hand, ZEL_STORM_SEED repeats a printed seed.
zel_add_test(stress_storm_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StormTest.cpp LIBS zel_stress_host LABELS stress)
# Alone, so that the load of other tests does not make the final tone drop out.
set_tests_properties(stress_storm_tests PROPERTIES RUN_SERIAL TRUE)
