# ALSA sequencer, JACK and embedded synthesizer drivers of the POSIX back end.
# Each is built where its development files are there, against their
# headers only: the drivers load the libraries themselves when first used,
# so libwqmd does not link them.  The table of drivers names what a build
# lacks.
if(NOT WIN32)
  if(ALSA_FOUND OR FLUIDSYNTH_FOUND OR JACK_FOUND)
    target_link_libraries(wqmd_objects PUBLIC ${CMAKE_DL_LIBS})
  endif()
  if(ALSA_FOUND)
    target_sources(wqmd_objects PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/alsa_output.cpp
      ${CMAKE_CURRENT_LIST_DIR}/alsa_library.cpp)
    target_include_directories(wqmd_objects SYSTEM PRIVATE ${ALSA_INCLUDE_DIRS})
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_ALSA)
  endif()
  if(JACK_FOUND)
    target_sources(wqmd_objects PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/jack_output.cpp
      ${CMAKE_CURRENT_LIST_DIR}/jack_library.cpp)
    target_include_directories(wqmd_objects SYSTEM PRIVATE ${JACK_INCLUDE_DIRS})
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_JACK)
  endif()
  if(FLUIDSYNTH_FOUND)
    target_sources(wqmd_objects PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/synth_output.cpp
      ${CMAKE_CURRENT_LIST_DIR}/synth_core.cpp
      ${CMAKE_CURRENT_LIST_DIR}/synth_offline.cpp
      ${CMAKE_CURRENT_LIST_DIR}/fluidsynth_library.cpp)
    target_include_directories(wqmd_objects SYSTEM PRIVATE ${FLUIDSYNTH_INCLUDE_DIRS})
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_FLUIDSYNTH)
  endif()
endif()
