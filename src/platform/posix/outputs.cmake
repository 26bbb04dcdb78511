# ALSA sequencer, JACK and embedded synthesizer outputs of the POSIX back
# end.  Each is built where its library is there; discovery leaves out the
# others.  JACK needs only its headers: the library is loaded when used.
if(NOT WIN32)
  if(ALSA_FOUND)
    target_sources(wqmd_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/alsa_output.cpp)
    target_link_libraries(wqmd_objects PUBLIC PkgConfig::ALSA)
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_ALSA)
  endif()
  if(JACK_FOUND)
    target_sources(wqmd_objects PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/jack_library.cpp
      ${CMAKE_CURRENT_LIST_DIR}/jack_output.cpp)
    target_include_directories(wqmd_objects PRIVATE ${JACK_INCLUDE_DIRS})
    target_link_libraries(wqmd_objects PUBLIC ${CMAKE_DL_LIBS})
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_JACK)
  endif()
  if(FLUIDSYNTH_FOUND)
    target_sources(wqmd_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/synth_output.cpp)
    target_link_libraries(wqmd_objects PUBLIC PkgConfig::FLUIDSYNTH)
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_FLUIDSYNTH)
  endif()
endif()
