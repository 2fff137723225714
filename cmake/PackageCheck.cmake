# Read by cpack before it makes a package.
if(CPACK_ZIRN_TEST_KEY_IN_USE)
  message(FATAL_ERROR
    "This build trusts the TEST-ONLY release key: anyone can sign updates for it. Configure it with "
    "your studio's key (-DZIRN_PUBLIC_KEY=..., printed by `zirn-publish keygen`) before packaging.")
endif()
if(NOT CPACK_ZIRN_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  message(FATAL_ERROR
    "This is a ${CPACK_ZIRN_BUILD_TYPE} build; package a release build (-DCMAKE_BUILD_TYPE=Release).")
endif()
