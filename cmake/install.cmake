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

if(NOT WIN32)
  # The Debian release the package is built for, in its version and its file's
  # name, as Debian's backports say it (1.0.0-1~deb12): a DEB built on 13
  # needs 13's libraries and does not install on 12.
  set(KAVIX_DEB_RELEASE 1)
  set(KAVIX_DEB_DISTRIBUTION unstable)
  if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release os_id REGEX "^ID=")
    file(STRINGS /etc/os-release os_version REGEX "^VERSION_ID=")
    file(STRINGS /etc/os-release os_codename REGEX "^VERSION_CODENAME=")
    if(os_id STREQUAL "ID=debian" AND os_version MATCHES "^VERSION_ID=\"?([0-9]+)\"?$")
      set(KAVIX_DEB_RELEASE "1~deb${CMAKE_MATCH_1}")
      if(os_codename MATCHES "^VERSION_CODENAME=([a-z]+)$")
        set(KAVIX_DEB_DISTRIBUTION ${CMAKE_MATCH_1})
      endif()
    endif()
  endif()
  set(KAVIX_DEB_VERSION ${PROJECT_VERSION}-${KAVIX_DEB_RELEASE})

  # What Debian asks of every package's documentation: the copyright file and
  # the changelog, compressed as dpkg would, under the name of a package whose
  # version has a Debian revision.
  find_program(KAVIX_GZIP gzip REQUIRED)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${KAVIX_GZIP} -9n -c ${PROJECT_BINARY_DIR}/changelog > ${changelog}
    DEPENDS ${PROJECT_BINARY_DIR}/changelog VERBATIM)
  add_custom_target(kavix_changelog ALL DEPENDS ${changelog})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  install(FILES ${PROJECT_SOURCE_DIR}/host/kavix.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME kavix)

  # kavix(1), made from kavix --help by help2man, so that the two never
  # disagree; the sections --help has no room for come from host/kavix.h2m.
  if(NOT CMAKE_CROSSCOMPILING)
    option(KAVIX_MANPAGE "Make and install the manual page kavix(1) (needs help2man)" ON)
  endif()
  if(KAVIX_MANPAGE)
    find_program(KAVIX_HELP2MAN help2man)
    if(NOT KAVIX_HELP2MAN)
      message(FATAL_ERROR "kavix(1) is made with help2man: apt-get install help2man "
                          "(scripts/bootstrap installs it), or configure with -DKAVIX_MANPAGE=OFF")
    endif()
    set(manpage ${PROJECT_BINARY_DIR}/kavix.1)
    add_custom_command(OUTPUT ${manpage}.gz
      # In UTF-8, which the include's Chinese is written in.
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
              ${KAVIX_HELP2MAN} --locale=C.UTF-8 --no-info --section=1
              --version-string=${PROJECT_VERSION}
              "--name=encrypt files into .kavix files and restore them"
              --include=${PROJECT_SOURCE_DIR}/host/kavix.h2m --output=${manpage} $<TARGET_FILE:kavix>
      COMMAND ${CMAKE_COMMAND} -DPAGE=${manpage} -P ${PROJECT_SOURCE_DIR}/cmake/manpage-coding.cmake
      COMMAND ${KAVIX_GZIP} -9n -f ${manpage}
      DEPENDS kavix ${PROJECT_SOURCE_DIR}/host/kavix.h2m ${PROJECT_SOURCE_DIR}/cmake/manpage-coding.cmake
      VERBATIM)
    add_custom_target(kavix_manpage ALL DEPENDS ${manpage}.gz)
    install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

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

# kavix.pc, written at install time with the prefix it is installed under
# (cmake/install-pc.cmake.in). Under /usr it lies in lib/<multiarch>/pkgconfig,
# where pkg-config looks for cross builds too.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix "${CMAKE_INSTALL_PREFIX}/${pc_dir}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(KAVIX_PLUGIN_FILE_NAME plugin${CMAKE_SHARED_MODULE_SUFFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/install-pc.cmake.in ${PROJECT_BINARY_DIR}/install-pc.cmake
               @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/install-pc.cmake)

# Packages only for a build of this project itself: a parent project's CPack
# is its own.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(KAVIX_PACKAGE_CONTACT "Kavix developers <kavix@example.org>" CACHE STRING
    "The packages' maintainer: name and mail address")
set(CPACK_PACKAGE_NAME kavix)
set(CPACK_PACKAGE_VENDOR "Kavix")
set(CPACK_PACKAGE_CONTACT "${KAVIX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-checks.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package-checks.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Named by the hosts it is for: windows-x86_64, or windows-x86 for 32-bit ones.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME windows-x86)
  else()
    set(CPACK_SYSTEM_NAME windows-x86_64)
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # After the summary line, which CPack puts first.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kavix is a plug-in library that a host program loads at run time and calls
through two exports, Encrypt and Decrypt. Encrypt spells a file out as hex,
scrambles the digits with three passes of a fixed interleave, reads them as
one big hexadecimal number and writes its decimal digits to a .kavix file;
Decrypt restores the bytes. It uses no key and gives no confidentiality.
.
This package holds the plugin, its C header, the kavix command-line host
with its manual page and bash completion, and files for pkg-config and CMake.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${KAVIX_DEB_RELEASE})
  # libgmp10 and the C++ runtime, as dpkg-shlibdeps reads them off the binaries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-depends-check.cmake)
endif()
include(CPack)
