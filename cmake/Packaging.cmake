# Installation layout and the Debian package (cpack -G DEB), included at the end of
# CMakeLists.txt once the program targets exist.
#
#   /usr/bin/kvnet, kvnetd, kvhub, kvtool
#   /usr/share/korvanta-net/Media/*.wav, kvnet.html          (when present in the sources)
#   /usr/share/applications/korvanta-net.desktop and the icon under /usr/share/icons/hicolor
#   /usr/share/man/man1/*.1.gz                                (compressed at build time)
#   /usr/lib/systemd/system/kvnetd.service, /usr/lib/systemd/user/kvnetd.service
#   /usr/share/doc/korvanta-net/copyright, changelog.Debian.gz
#   /usr/share/lintian/overrides/korvanta-net
#
# scripts/package.sh builds a Release tree and runs cpack; tests/e2e/package_deb.sh packages an
# existing build tree with its CPackConfig.cmake.

set(KV_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KV_DATA_DIR share/korvanta-net)
set(KV_DOC_DIR share/doc/korvanta-net)

set(KV_PACKAGE_MAINTAINER "Korvanta Net developers <developers@korvanta.net>"
    CACHE STRING "Maintainer field of the Debian package")
set(KV_PACKAGE_HOMEPAGE "https://korvanta.net/" CACHE STRING "Homepage of the Debian package")

# Programs ------------------------------------------------------------------------------------
foreach(program kvnet kvnetd kvhub kvtool)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()

# Sounds and the help page, when the sources have them (looked for again at every build, so
# files that arrive later need no new configure run).
file(GLOB KV_MEDIA_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Media/*.wav)
file(GLOB KV_HELP_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/kvnet.html)
if(KV_MEDIA_FILES)
  install(FILES ${KV_MEDIA_FILES} DESTINATION ${KV_DATA_DIR}/Media)
endif()
if(KV_HELP_FILES)
  install(FILES ${KV_HELP_FILES} DESTINATION ${KV_DATA_DIR})
endif()

# Menu entry and icon: the program's own icon when the windows have one, else the packaging one.
install(FILES ${KV_PACKAGING_DIR}/korvanta-net.desktop DESTINATION share/applications)
set(KV_APP_ICON ${KV_PACKAGING_DIR}/korvanta-net.svg)
if(EXISTS ${CMAKE_SOURCE_DIR}/Code/ui/icons/app.svg)
  set(KV_APP_ICON ${CMAKE_SOURCE_DIR}/Code/ui/icons/app.svg)
endif()
install(FILES ${KV_APP_ICON} DESTINATION share/icons/hicolor/scalable/apps
        RENAME korvanta-net.svg)

# Services for kvnetd: a system one under its own user, and one for a user's session.
install(FILES ${KV_PACKAGING_DIR}/kvnetd.service DESTINATION lib/systemd/system)
install(FILES ${KV_PACKAGING_DIR}/kvnetd-user.service DESTINATION lib/systemd/user
        RENAME kvnetd.service)

# Manual pages and the changelog, compressed as Debian wants them (-n: no name or time stamp,
# so the same sources give the same bytes).
find_program(KV_GZIP gzip REQUIRED)
set(KV_COMPRESSED)
foreach(page kvnet kvnetd kvhub kvtool)
  set(out ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${KV_GZIP} -9 -n -c ${KV_PACKAGING_DIR}/man/${page}.1 > ${out}
    DEPENDS ${KV_PACKAGING_DIR}/man/${page}.1 VERBATIM)
  list(APPEND KV_COMPRESSED ${out})
  install(FILES ${out} DESTINATION share/man/man1)
endforeach()
set(out ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${out}
  COMMAND ${KV_GZIP} -9 -n -c ${KV_PACKAGING_DIR}/changelog > ${out}
  DEPENDS ${KV_PACKAGING_DIR}/changelog VERBATIM)
list(APPEND KV_COMPRESSED ${out})
add_custom_target(kvpackagedocs ALL DEPENDS ${KV_COMPRESSED})
install(FILES ${out} DESTINATION ${KV_DOC_DIR})
install(FILES ${KV_PACKAGING_DIR}/copyright DESTINATION ${KV_DOC_DIR})
install(FILES ${KV_PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME korvanta-net)

# The package test packages this build tree; it skips in trees that are not meant for packaging
# (sanitizer builds, builds without the windows).
if(TEST e2e.package_deb)
  set_tests_properties(e2e.package_deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# Debian package ------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanta-net)
set(CPACK_PACKAGE_VENDOR "Korvanta Net developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private peer-to-peer file sharing for a small circle")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KV_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The long description; CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Korvanta Net shares a folder with a small circle of people. Every installation
is an equal peer: it listens on TCP, calls the peers it knows and lets them
browse, download, upload, rename and delete files, chat and send alerts, each
only as far as the owner grants that peer. Traffic is compressed and encrypted
with Blowfish under a key the circle shares. Peers find each other through a
web hub or a shared mailbox.
.
The package holds the desktop program (kvnet), the headless peer for servers
(kvnetd, with system and user services), a hub server (kvhub) and a
diagnostics tool (kvtool).")
# Directories the package shares with the system keep the system's modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
