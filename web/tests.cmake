# The web tests: the module in Node against the native command-line host,
# and the page in Debian's chromium.  Both are Node programs under
# tests/web/.

find_program(WQMD_NODE node REQUIRED)
set(WQMD_NATIVE_WQMD "" CACHE FILEPATH
  "The native command-line host that the module is compared with; built here when empty")
if(WQMD_NATIVE_WQMD)
  set(native "${WQMD_NATIVE_WQMD}")
else()
  include(ExternalProject)
  ExternalProject_Add(wqmd_native
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/native"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DWQMD_BUILD_TESTS=OFF -DWQMD_BUILD_BENCH=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target wqmd_cli
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  set(native "${CMAKE_BINARY_DIR}/native/tools/wqmd")
endif()

set(WQMD_CHROMIUM "" CACHE FILEPATH "The chromium the page test drives (found on PATH when empty)")
if(NOT WQMD_CHROMIUM)
  find_program(WQMD_CHROMIUM_FOUND NAMES chromium chromium-browser REQUIRED)
  set(chromium "${WQMD_CHROMIUM_FOUND}")
else()
  set(chromium "${WQMD_CHROMIUM}")
endif()

set(test_env
  "WQMD_WEB_DIR=${CMAKE_BINARY_DIR}"
  "WQMD_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "WQMD_SCREENSHOT=${CMAKE_BINARY_DIR}/screenshot.png"
  "WQMD_NATIVE=${native}"
  "WQMD_NODE_MODULES=${WQMD_NODE_MODULES}"
  "WQMD_CHROMIUM=${chromium}"
  "WQMD_NPM_TARBALL=${WQMD_NPM_TARBALL}")
add_test(NAME web_module COMMAND "${WQMD_NODE}" --test "${PROJECT_SOURCE_DIR}/tests/web/module.test.mjs")
add_test(NAME web_page COMMAND "${WQMD_NODE}" --test "${PROJECT_SOURCE_DIR}/tests/web/page.test.mjs")
add_test(NAME web_package COMMAND "${WQMD_NODE}" --test "${PROJECT_SOURCE_DIR}/tests/web/package.test.mjs")
set_tests_properties(web_module web_page web_package PROPERTIES ENVIRONMENT "${test_env}" TIMEOUT 600)
