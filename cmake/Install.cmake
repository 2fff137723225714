# What `cmake --install` puts where: on Linux the two programs, a desktop entry, the icon in the
# hicolor theme, AppStream metainfo and the launcher's manual page; on macOS the launcher as the
# application bundle "ZIRN Launcher.app".

include(GNUInstallDirs)

# The launcher's own identifier: the desktop entry's, the icon's and the metainfo's name, and the
# bundle identifier on macOS. Not the game's, which is ZIRN_GAME_BUNDLE_ID.
set(ZIRN_LAUNCHER_ID "com.zirn.launcher")

# The icon, painted from the key art by zirn-keyart at each size.
set(ZIRN_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(ZIRN_ICON_DIR "${CMAKE_BINARY_DIR}/icons")
set(icon_files)
foreach(size IN LISTS ZIRN_ICON_SIZES ITEMS 1024)
  list(APPEND icon_files "${ZIRN_ICON_DIR}/${size}.png")
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND zirn-keyart --icons "${ZIRN_ICON_DIR}"
  DEPENDS zirn-keyart
  COMMENT "Painting the application icon"
  VERBATIM)

if(APPLE)
  # An .icns from the PNGs, named as iconutil expects them.
  set(iconset "${ZIRN_ICON_DIR}/ZIRN.iconset")
  set(icns "${ZIRN_ICON_DIR}/ZIRN.icns")
  set(copies)
  foreach(size 16 32 128 256 512)
    math(EXPR double "${size} * 2")
    list(APPEND copies
      COMMAND ${CMAKE_COMMAND} -E copy "${ZIRN_ICON_DIR}/${size}.png" "${iconset}/icon_${size}x${size}.png"
      COMMAND ${CMAKE_COMMAND} -E copy "${ZIRN_ICON_DIR}/${double}.png" "${iconset}/icon_${size}x${size}@2x.png")
  endforeach()
  add_custom_command(OUTPUT "${icns}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${iconset}"
    ${copies}
    COMMAND iconutil -c icns -o "${icns}" "${iconset}"
    DEPENDS ${icon_files}
    VERBATIM)
  add_custom_target(zirn_icon ALL DEPENDS "${icns}")

  # The bundle's Info.plist comes from resources/macos/Info.plist.in, filled in from these.
  set_target_properties(zirn-launcher PROPERTIES
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME "ZIRN Launcher"
    MACOSX_BUNDLE_INFO_PLIST "${CMAKE_SOURCE_DIR}/resources/macos/Info.plist.in"
    MACOSX_BUNDLE_BUNDLE_NAME "ZIRN Launcher"
    MACOSX_BUNDLE_GUI_IDENTIFIER "${ZIRN_LAUNCHER_ID}"
    MACOSX_BUNDLE_ICON_FILE "ZIRN.icns"
    MACOSX_BUNDLE_BUNDLE_VERSION "${ZIRN_LAUNCHER_BUILD_NUMBER}"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${ZIRN_LAUNCHER_BUILD_NUMBER}")
  target_sources(zirn-launcher PRIVATE "${icns}")
  set_source_files_properties("${icns}" TARGET_DIRECTORY zirn-launcher
    PROPERTIES GENERATED TRUE MACOSX_PACKAGE_LOCATION Resources)
  add_dependencies(zirn-launcher zirn_icon)

  install(TARGETS zirn-launcher BUNDLE DESTINATION . COMPONENT launcher)
  install(TARGETS zirn-publish RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT publish)
  return()
endif()

add_custom_target(zirn_icon ALL DEPENDS ${icon_files})

# Installs FILE into DESTINATION (under the prefix) as NAME, compressed as Debian wants manual
# pages and changelogs: `gzip -9n`, without a name or time stamp in the header.
function(zirn_install_gzipped file destination name component)
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${dir}/${name}\")
    execute_process(COMMAND gzip -9nc \"${file}\" OUTPUT_FILE \"\${dir}/${name}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"gzip could not compress ${file} into \${dir}/${name}\")
    endif()" COMPONENT ${component})
endfunction()

# The metainfo names this build and its date (SOURCE_DATE_EPOCH, when set, for a reproducible
# package), and a screenshot on the update server: `zirn-launcher --snapshot screenshot.png`,
# uploaded beside mac/.
string(TIMESTAMP ZIRN_RELEASE_DATE "%Y-%m-%d" UTC)
string(REGEX REPLACE "/+$" "" updates_base "${ZIRN_UPDATES_URL}")
set(ZIRN_SCREENSHOT_URL "${updates_base}/screenshot.png")
configure_file("${CMAKE_SOURCE_DIR}/resources/linux/${ZIRN_LAUNCHER_ID}.metainfo.xml.in"
  "${CMAKE_BINARY_DIR}/${ZIRN_LAUNCHER_ID}.metainfo.xml" @ONLY)

# Two components, one Debian package each (cmake/Package.cmake): the launcher with everything it
# shows or needs, for players, and zirn-publish, for the studio.
install(TARGETS zirn-launcher RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT launcher)
install(TARGETS zirn-publish RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT publish)
zirn_install_gzipped("${CMAKE_SOURCE_DIR}/resources/linux/zirn-launcher.6" "${CMAKE_INSTALL_MANDIR}/man6"
  zirn-launcher.6.gz launcher)
zirn_install_gzipped("${CMAKE_SOURCE_DIR}/resources/linux/zirn-publish.1" "${CMAKE_INSTALL_MANDIR}/man1"
  zirn-publish.1.gz publish)
install(FILES "${CMAKE_SOURCE_DIR}/resources/linux/${ZIRN_LAUNCHER_ID}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT launcher)
install(FILES "${CMAKE_BINARY_DIR}/${ZIRN_LAUNCHER_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT launcher)
foreach(size IN LISTS ZIRN_ICON_SIZES)
  install(FILES "${ZIRN_ICON_DIR}/${size}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
    RENAME "${ZIRN_LAUNCHER_ID}.png" COMPONENT launcher)
endforeach()
# The fonts are built into the launcher; their licence asks that it travels with them.
install(FILES "${CMAKE_SOURCE_DIR}/resources/fonts/OFL-Cinzel.txt" "${CMAKE_SOURCE_DIR}/resources/fonts/OFL-AlegreyaSans.txt"
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/zirn-launcher" COMPONENT launcher)
