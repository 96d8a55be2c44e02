# The sound hardware of the simulated machine and its wave API.
target_sources(zelwin32sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Sound.cpp ${CMAKE_CURRENT_LIST_DIR}/SoundWave.cpp)
