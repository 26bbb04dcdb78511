# zstd as a static library compiled from Debian's own source package, for
# builds that cannot link the system's libzstd (cross builds).  The sources
# are fetched once by scripts/zstd-source.sh at a pinned version into a
# cache under build/, verified by apt against the signed archive.
#
# Defines the target wqmd_zstd_source; include it once.
include_guard(GLOBAL)

set(WQMD_ZSTD_DEBIAN_VERSION "1.5.4+dfsg2-5" CACHE STRING
  "Version of Debian's libzstd source package that cross builds compile")
set(WQMD_ZSTD_CACHE "${CMAKE_CURRENT_LIST_DIR}/../build/_deps" CACHE PATH
  "Where the zstd source package is unpacked, shared by every build of this tree")

execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/zstd-source.sh"
          "${WQMD_ZSTD_CACHE}" "${WQMD_ZSTD_DEBIAN_VERSION}"
  OUTPUT_VARIABLE _wqmd_zstd_out
  RESULT_VARIABLE _wqmd_zstd_result)
if(NOT _wqmd_zstd_result EQUAL 0)
  message(FATAL_ERROR "zstd sources ${WQMD_ZSTD_DEBIAN_VERSION}: scripts/zstd-source.sh failed")
endif()
string(STRIP "${_wqmd_zstd_out}" _wqmd_zstd_out)
string(REGEX REPLACE ".*\n" "" WQMD_ZSTD_SOURCE_DIR "${_wqmd_zstd_out}")
message(STATUS "zstd ${WQMD_ZSTD_DEBIAN_VERSION} from source: ${WQMD_ZSTD_SOURCE_DIR}")

# The one-shot and streaming codec; no dictionary builder, no legacy formats.
file(GLOB _wqmd_zstd_sources CONFIGURE_DEPENDS
  "${WQMD_ZSTD_SOURCE_DIR}/lib/common/*.c"
  "${WQMD_ZSTD_SOURCE_DIR}/lib/compress/*.c"
  "${WQMD_ZSTD_SOURCE_DIR}/lib/decompress/*.c")
add_library(wqmd_zstd_source STATIC ${_wqmd_zstd_sources})
set_target_properties(wqmd_zstd_source PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden)
target_include_directories(wqmd_zstd_source SYSTEM PUBLIC "${WQMD_ZSTD_SOURCE_DIR}/lib")
target_compile_definitions(wqmd_zstd_source
  PRIVATE
    ZSTD_LEGACY_SUPPORT=0
    ZSTD_DISABLE_ASM
    ZSTD_TRACE=0
    XXH_NAMESPACE=ZSTD_
  # Linked into our own libraries, never exported from them.
  PUBLIC
    ZSTDLIB_VISIBLE=
    ZSTDERRORLIB_VISIBLE=
    ZDICTLIB_VISIBLE=)
# Its own code, its own warnings: none of ours are applied.
