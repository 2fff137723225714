# The Debian package: `cpack -G DEB` in a release build configured with the studio's key and URL.
# Its dependencies are read from the binaries by dpkg-shlibdeps (dpkg-dev). The Qt platform and
# image plugins the launcher loads at run time (xcb, offscreen, jpeg) come with libqt6gui6 on
# Debian 12, which the binaries link, so shlibdeps covers them; Wayland's comes with qt6-wayland.

set(CPACK_PACKAGE_NAME "zirn-launcher")
set(CPACK_PACKAGE_VENDOR "ZIRN")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "ZIRN <launcher@zirn.invalid>")
endif()
# The launcher's build number is its version: it only ever grows.
set(CPACK_PACKAGE_VERSION "${ZIRN_LAUNCHER_BUILD_NUMBER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of ZIRN, The Vale of Corrim")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Keeps one copy of The Vale of Corrim up to date from the studio's update server, shows the "
  "release notes of the newest build and the progress of an update, and starts the game. Updates "
  "are verified against the studio's signature and fetch only what changed.\n\n"
  "Also contains zirn-publish, the tool that publishes builds to an update server.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

# Checked when cpack runs: a package must not trust the test-only key.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake")
if(ZIRN_PUBLIC_KEY STREQUAL "")
  set(CPACK_ZIRN_TEST_KEY_IN_USE ON)
else()
  set(CPACK_ZIRN_TEST_KEY_IN_USE OFF)
endif()
set(CPACK_ZIRN_BUILD_TYPE "${CMAKE_BUILD_TYPE}")

include(CPack)
