# Install rules, the package for other CMake projects and for pkg-config, and
# CPack: TGZ and DEB on Linux, ZIP on Windows.
include(CMakePackageConfigHelpers)

set_target_properties(plugin PROPERTIES EXPORT_NAME plugin)
set_target_properties(kavix_plugin_api PROPERTIES EXPORT_NAME api)
install(TARGETS kavix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS plugin kavix_plugin_api EXPORT kavixTargets
        LIBRARY DESTINATION ${KAVIX_INSTALL_PLUGINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/plugin/plugin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kavix)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# find_package(kavix): kavix::plugin, an imported MODULE target whose
# $<TARGET_FILE:kavix::plugin> is the plugin's path, and kavix::api, the header.
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kavix)
install(EXPORT kavixTargets NAMESPACE kavix:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kavixConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kavixConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavixConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavixConfig.cmake ${PROJECT_BINARY_DIR}/kavixConfigVersion.cmake
        DESTINATION ${config_dir})

# kavix.pc, relocatable: the prefix is found from where the file lies.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix "${CMAKE_INSTALL_PREFIX}/${pc_dir}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(KAVIX_PLUGIN_FILE_NAME plugin${CMAKE_SHARED_MODULE_SUFFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/kavix.pc.in ${PROJECT_BINARY_DIR}/kavix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavix.pc DESTINATION ${pc_dir})

# Packages only for a build of this project itself: a parent project's CPack
# is its own.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME kavix)
set(CPACK_PACKAGE_VENDOR "Kavix")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kavix maintainers <kavix@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # libgmp10 and the C++ runtime, as dpkg-shlibdeps reads them off the binaries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
