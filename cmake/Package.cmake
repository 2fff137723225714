# The Debian packages: `cpack -G DEB` in a release build configured with the studio's key, update
# server and game. Two packages come of one build: zirn-launcher, which players install, and
# zirn-publish, the studio's tool, each from the install component of the same name
# (cmake/Install.cmake). Their dependencies are read from the binaries by dpkg-shlibdeps
# (dpkg-dev). The Qt platform and image plugins the launcher loads at run time (xcb, offscreen,
# jpeg) come with libqt6gui6 on Debian 12, which the binaries link, so shlibdeps covers them;
# Wayland's comes with qt6-wayland.

set(CPACK_PACKAGE_NAME "zirn-launcher")
set(CPACK_PACKAGE_VENDOR "ZIRN")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "ZIRN <launcher@zirn.invalid>")
endif()
# The launcher's build number is its version: it only ever grows.
set(CPACK_PACKAGE_VERSION "${ZIRN_LAUNCHER_BUILD_NUMBER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL launcher publish)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each description's first line is the package's summary; lines stay within 80 columns.
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME "zirn-launcher")
# Not Debian's "games": the launcher isn't the game, whose program lives in the game home, and that
# section wants a game in /usr/games.
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION "utils")
string(CONCAT CPACK_DEBIAN_LAUNCHER_DESCRIPTION
  "launcher of ZIRN, The Vale of Corrim\n"
  "Keeps one copy of The Vale of Corrim up to date from the studio's update\n"
  "server, shows the release notes of the newest build and the progress of an\n"
  "update, and starts the game. Updates are verified against the studio's\n"
  "signature and fetch only what changed.")
# The update page opens in the player's browser through xdg-open.
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PUBLISH_PACKAGE_NAME "zirn-publish")
set(CPACK_DEBIAN_PUBLISH_PACKAGE_SECTION "devel")
string(CONCAT CPACK_DEBIAN_PUBLISH_DESCRIPTION
  "publishes game builds for the ZIRN launcher\n"
  "The studio's tool: makes release keys, signs a build of the game and\n"
  "publishes it to an update server as content-defined chunks, so that the\n"
  "launcher fetches only what changed; verifies, prunes and rolls back what\n"
  "was published.\n"
  "Players don't need it: they install zirn-launcher.")

# Each package's documentation as Debian wants it: the copyright (machine-readable, the same terms
# as LICENSE) and a changelog naming this build, compressed when the component is installed.
# A version without a Debian revision makes a native package, whose changelog is
# changelog.gz rather than changelog.Debian.gz. Its date is SOURCE_DATE_EPOCH's, when set, for a
# reproducible package.
string(TIMESTAMP ZIRN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(package IN ITEMS zirn-launcher zirn-publish)
  string(REGEX REPLACE "^zirn-" "" component "${package}")
  set(doc "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}")
  install(FILES "${CMAKE_SOURCE_DIR}/resources/linux/copyright" DESTINATION "${doc}" COMPONENT ${component})
  set(changelog "${CMAKE_BINARY_DIR}/debian/${package}.changelog")
  file(WRITE "${changelog}"
"${package} (${ZIRN_LAUNCHER_BUILD_NUMBER}) stable; urgency=medium

  * Build ${ZIRN_LAUNCHER_BUILD_NUMBER} of the ZIRN launcher.

 -- ${CPACK_PACKAGE_CONTACT}  ${ZIRN_CHANGELOG_DATE}
")
  zirn_install_gzipped("${changelog}" "${doc}" changelog.gz ${component})
endforeach()

# Checked when cpack runs: a package must not trust the test-only key, ask the demo's update
# server or start the demo's game, and must be a release build.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake")
set(CPACK_ZIRN_TEST_KEY_IN_USE ${ZIRN_TEST_KEY_IN_USE})
set(CPACK_ZIRN_UPDATES_URL "${ZIRN_UPDATES_URL}")
set(CPACK_ZIRN_DEFAULT_UPDATES_URL_IN_USE ${ZIRN_DEFAULT_UPDATES_URL_IN_USE})
set(CPACK_ZIRN_GAME_BUNDLE_ID "${ZIRN_GAME_BUNDLE_ID}")
set(CPACK_ZIRN_DEFAULT_GAME_BUNDLE_ID_IN_USE ${ZIRN_DEFAULT_GAME_BUNDLE_ID_IN_USE})
set(CPACK_ZIRN_BUILD_TYPE "${CMAKE_BUILD_TYPE}")

include(CPack)
cpack_add_component(launcher DISPLAY_NAME "ZIRN launcher")
cpack_add_component(publish DISPLAY_NAME "zirn-publish")
