# Read by cpack before it makes a package. Every setting that still has its default is named, so
# that one reconfiguration fixes them all.
set(refusals "")
if(CPACK_ZIRN_TEST_KEY_IN_USE)
  string(APPEND refusals
    "This build trusts the TEST-ONLY release key: anyone can sign updates for it. Configure it with "
    "your studio's key (-DZIRN_PUBLIC_KEY=..., printed by `zirn-publish keygen`) before packaging.\n")
endif()
if(CPACK_ZIRN_DEFAULT_UPDATES_URL_IN_USE)
  string(APPEND refusals
    "This build asks the default update server ${CPACK_ZIRN_UPDATES_URL} (the demo's, on the "
    "player's own machine). Configure it with your studio's update server "
    "(-DZIRN_UPDATES_URL=https://...) before packaging.\n")
endif()
if(CPACK_ZIRN_DEFAULT_GAME_BUNDLE_ID_IN_USE)
  string(APPEND refusals
    "This build starts the game with the default bundle identifier ${CPACK_ZIRN_GAME_BUNDLE_ID}. "
    "Configure it with your game's bundle identifier (-DZIRN_GAME_BUNDLE_ID=..., the "
    "CFBundleIdentifier in its Info.plist) before packaging.\n")
endif()
if(NOT CPACK_ZIRN_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  string(APPEND refusals
    "This is a ${CPACK_ZIRN_BUILD_TYPE} build; package a release build (-DCMAKE_BUILD_TYPE=Release).\n")
endif()
if(NOT refusals STREQUAL "")
  message(FATAL_ERROR "${refusals}")
endif()
