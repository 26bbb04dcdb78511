# Installs the build into a fresh prefix, then configures, builds and runs a
# one-file consumer that knows nothing but find_package(wqmd), and the
# command-line host in tools/ as a project of its own on the same package.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DTOOLS_DIR=... -DWORK_DIR=... -P install_consumer.cmake
foreach(var BUILD_DIR SOURCE_DIR TOOLS_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer")
set(host_build "${WORK_DIR}/host")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${consumer_build}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${consumer_build}")
run("${consumer_build}/wqmd_consumer")

# The host finds the library through the package alone: nothing of the
# source tree but tools/ is in reach.
run(${CMAKE_COMMAND} -S "${TOOLS_DIR}" -B "${host_build}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${host_build}" -j 2)
run("${host_build}/wqmd" --help)
run("${host_build}/wqmd" devices)
