# Checks that libwqmd calls none of its own exported entry points: an entry
# point only checks and hands over to the internal operation, which the
# library's other code calls directly.  Run as a script:
# cmake -DSOURCE_DIR=<src> -P check_entry_calls.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_entry_calls: SOURCE_DIR is required")
endif()
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(FILTER sources EXCLUDE REGEX "/lossless/")
set(faults 0)
foreach(source ${sources})
  file(STRINGS ${source} calls REGEX "[^A-Za-z0-9_]WqMD[A-Za-z0-9]+\\(")
  foreach(line ${calls})
    # The definitions of the entry points themselves, and comments.
    if(line MATCHES "WQMD_API|^[ \t]*//")
      continue()
    endif()
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    message(SEND_ERROR "src/${shown}: calls an entry point of the library: ${line}")
    math(EXPR faults "${faults} + 1")
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "check_entry_calls: ${faults} call(s) of the library's own entry points")
endif()
message(STATUS "check_entry_calls: no source calls an entry point of the library")
