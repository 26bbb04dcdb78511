# Installed form: headers, the two shared libraries, wqmd.pc, a CMake
# package giving wqmd::wqmd and wqmd::wqlossless, and the manual page.
include(CMakePackageConfigHelpers)

if(WQMD_BUILD_TOOLS AND NOT WIN32)
  install(FILES docs/wqmd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES include/wqmd.h include/wqmd_ext.h include/wqmd_sim.h include/wqlossless.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS wqmd wqlossless EXPORT wqmdTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT wqmdTargets NAMESPACE wqmd::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/wqmd)

configure_package_config_file(cmake/wqmdConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/wqmdConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/wqmd)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/wqmdConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wqmdConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/wqmdConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/wqmd)

# The .pc file finds the prefix from where it lies, so that an install with
# --prefix (or a moved tree) stays right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(WQMD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  set(WQMD_PC_PREFIX "\${pcfiledir}/${_pc_up}")
endif()
configure_file(cmake/wqmd.pc.in ${CMAKE_CURRENT_BINARY_DIR}/wqmd.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wqmd.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
