# The winmm driver of the Windows back end, built where the system's
# multimedia headers are there (the back end's timers link winmm in any
# case).  The table of drivers names what a build lacks.
if(WIN32)
  include(CheckIncludeFiles)
  check_include_files("windows.h;mmsystem.h" WQMD_HAVE_WINMM LANGUAGE CXX)
  if(WQMD_HAVE_WINMM)
    target_sources(wqmd_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/winmm_output.cpp)
    target_compile_definitions(wqmd_objects PRIVATE WQMD_HAVE_WINMM)
  endif()
endif()
