# ALSA sequencer and embedded synthesizer outputs of the POSIX back end.
# Each is built where its library is there; discovery leaves out the others.
if(NOT WIN32)
  if(ALSA_FOUND)
    target_sources(wqmd_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/alsa_output.cpp)
    target_link_libraries(wqmd_objects PUBLIC PkgConfig::ALSA)
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_ALSA)
  endif()
  if(FLUIDSYNTH_FOUND)
    target_sources(wqmd_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/synth_output.cpp
      ${CMAKE_CURRENT_LIST_DIR}/synth_core.cpp ${CMAKE_CURRENT_LIST_DIR}/synth_offline.cpp)
    target_link_libraries(wqmd_objects PUBLIC PkgConfig::FLUIDSYNTH)
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_FLUIDSYNTH)
  endif()
endif()
