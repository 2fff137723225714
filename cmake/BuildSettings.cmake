# The settings a studio builds its launcher with. Each is checked here, so that a mistyped value
# stops the configuration with the reason instead of becoming a launcher that trusts nothing or
# asks the wrong server; the values also go into a C++ header as literals, which the checks keep
# free of quotes and backslashes. A summary is printed at the end of configuring.

file(READ "${CMAKE_SOURCE_DIR}/tests/keys/test-release-key.pub" ZIRN_TEST_PUBLIC_KEY)
string(STRIP "${ZIRN_TEST_PUBLIC_KEY}" ZIRN_TEST_PUBLIC_KEY)
# The defaults make a build that runs against the demo's local server; cpack refuses to package a
# build that still has the test key, the default URL or the default bundle identifier.
set(ZIRN_DEFAULT_UPDATES_URL "http://127.0.0.1:8417/")
set(ZIRN_DEFAULT_GAME_BUNDLE_ID "com.zirn.vale-of-corrim")
set(ZIRN_PUBLIC_KEY "" CACHE STRING "Release public key: 44 characters of Base64 (Ed25519)")
set(ZIRN_ROOT_KEY "" CACHE STRING
  "Root public key that signs the server's list of release keys (44 characters of Base64); empty: none")
set(ZIRN_UPDATES_URL "${ZIRN_DEFAULT_UPDATES_URL}" CACHE STRING "Default update server base URL")
set(ZIRN_LAUNCHER_BUILD 1 CACHE STRING "This launcher's build number")
set(ZIRN_GAME_BUNDLE_ID "${ZIRN_DEFAULT_GAME_BUNDLE_ID}" CACHE STRING "The game's bundle identifier")

# Stops the configuration: NAME's VALUE is refused for REASON.
function(zirn_refuse_setting name value reason)
  message(FATAL_ERROR "${name}=\"${value}\" is refused: ${reason}")
endfunction()

# An Ed25519 public key is 32 bytes, in Base64 43 characters and one "=". The last character
# before it carries 2 bits past the key's 256, which must be zero as in any canonical encoding.
function(zirn_check_public_key name value)
  string(LENGTH "${value}" length)
  if(NOT length EQUAL 44)
    zirn_refuse_setting(${name} "${value}"
      "it has ${length} characters; a public key has 44 (the Base64 of 32 bytes, as "
      "printed by `zirn-publish keygen`).")
  elseif(NOT value MATCHES "^[A-Za-z0-9+/]+=*$")
    zirn_refuse_setting(${name} "${value}"
      "it isn't Base64: only A-Z, a-z, 0-9, + and / may come before the closing \"=\".")
  elseif(value MATCHES "==$")
    zirn_refuse_setting(${name} "${value}" "it decodes to 31 bytes; a public key has 32.")
  elseif(NOT value MATCHES "=$")
    zirn_refuse_setting(${name} "${value}" "it decodes to 33 bytes; a public key has 32.")
  elseif(NOT value MATCHES "[AEIMQUYcgkosw048]=$")
    zirn_refuse_setting(${name} "${value}"
      "it doesn't decode to exactly 32 bytes: its last character before \"=\" carries bits past "
      "the key's end. Copy the key as `zirn-publish keygen` printed it.")
  endif()
endfunction()

# An http or https URL with a host (a name, an IPv4 address or a bracketed IPv6 address), an
# optional port and path; no credentials, query or fragment, which the launcher would carry into
# every request.
function(zirn_check_updates_url value)
  if(NOT value MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://")
    zirn_refuse_setting(ZIRN_UPDATES_URL "${value}"
      "the update server's address must be an http:// or https:// URL, such as "
      "http://updates.example.com/zirn/.")
  elseif(value MATCHES "[ \t\r\n\"\\\\<>{}|^`]")
    zirn_refuse_setting(ZIRN_UPDATES_URL "${value}"
      "it contains a space, quote, backslash or other character that a URL can't hold unescaped.")
  elseif(NOT value MATCHES "^[A-Za-z]+://([A-Za-z0-9._~%-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?(/[^?#]*)?$")
    if(value MATCHES "^[A-Za-z]+://[/:]" OR value MATCHES "^[A-Za-z]+://$")
      set(reason "it names no host.")
    elseif(value MATCHES "[?#]")
      set(reason "it has a query or fragment; give the base directory of the update server.")
    elseif(value MATCHES "^[A-Za-z]+://[^/]*@")
      set(reason "it has credentials before the host; the update server is read anonymously.")
    else()
      set(reason "its host or port isn't valid.")
    endif()
    zirn_refuse_setting(ZIRN_UPDATES_URL "${value}" "${reason}")
  endif()
endfunction()

# A bundle identifier: reverse-DNS, at least two labels of letters, digits and hyphens.
function(zirn_check_bundle_id value)
  if(NOT value MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
    zirn_refuse_setting(ZIRN_GAME_BUNDLE_ID "${value}"
      "a bundle identifier is reverse-DNS: two or more labels of letters, digits and hyphens "
      "joined by dots, such as com.example.game (the CFBundleIdentifier in the game's Info.plist).")
  endif()
endfunction()

# A build number the launcher compares as a 64-bit integer.
function(zirn_check_launcher_build value)
  if(NOT value MATCHES "^[0-9]+$")
    zirn_refuse_setting(ZIRN_LAUNCHER_BUILD "${value}" "a build number is a whole number, 0 or more.")
  endif()
  string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${value}")
  string(LENGTH "${digits}" length)
  if(length GREATER 18)
    zirn_refuse_setting(ZIRN_LAUNCHER_BUILD "${value}" "a build number has at most 18 digits.")
  endif()
endfunction()

if(NOT ZIRN_PUBLIC_KEY STREQUAL "")
  zirn_check_public_key(ZIRN_PUBLIC_KEY "${ZIRN_PUBLIC_KEY}")
endif()
if(NOT ZIRN_ROOT_KEY STREQUAL "")
  zirn_check_public_key(ZIRN_ROOT_KEY "${ZIRN_ROOT_KEY}")
endif()
zirn_check_updates_url("${ZIRN_UPDATES_URL}")
zirn_check_bundle_id("${ZIRN_GAME_BUNDLE_ID}")
zirn_check_launcher_build("${ZIRN_LAUNCHER_BUILD}")

if(ZIRN_PUBLIC_KEY STREQUAL "")
  message(WARNING
    "\n*** ZIRN_PUBLIC_KEY is not set: this launcher trusts the TEST-ONLY release key "
    "from tests/keys. Never ship it. Pass -DZIRN_PUBLIC_KEY=<44-character Base64 key> "
    "for a real release. ***\n")
  set(ZIRN_EFFECTIVE_PUBLIC_KEY "${ZIRN_TEST_PUBLIC_KEY}")
else()
  set(ZIRN_EFFECTIVE_PUBLIC_KEY "${ZIRN_PUBLIC_KEY}")
endif()
# As a decimal literal: without leading zeros, which C++ would read as octal.
string(REGEX REPLACE "^0+([0-9])" "\\1" ZIRN_LAUNCHER_BUILD_NUMBER "${ZIRN_LAUNCHER_BUILD}")
block(SCOPE_FOR VARIABLES)
  set(ZIRN_LAUNCHER_BUILD "${ZIRN_LAUNCHER_BUILD_NUMBER}")
  configure_file(cmake/BuildSettings.h.in "${CMAKE_BINARY_DIR}/generated/BuildSettings.h" @ONLY)
endblock()

# Whether this build still has the test key, the default URL or the default bundle identifier,
# each of which cpack refuses (cmake/Package.cmake).
if(ZIRN_EFFECTIVE_PUBLIC_KEY STREQUAL ZIRN_TEST_PUBLIC_KEY)
  set(ZIRN_TEST_KEY_IN_USE ON)
else()
  set(ZIRN_TEST_KEY_IN_USE OFF)
endif()
if(ZIRN_UPDATES_URL STREQUAL ZIRN_DEFAULT_UPDATES_URL)
  set(ZIRN_DEFAULT_UPDATES_URL_IN_USE ON)
else()
  set(ZIRN_DEFAULT_UPDATES_URL_IN_USE OFF)
endif()
if(ZIRN_GAME_BUNDLE_ID STREQUAL ZIRN_DEFAULT_GAME_BUNDLE_ID)
  set(ZIRN_DEFAULT_GAME_BUNDLE_ID_IN_USE ON)
else()
  set(ZIRN_DEFAULT_GAME_BUNDLE_ID_IN_USE OFF)
endif()

function(zirn_print_settings)
  set(key "${ZIRN_EFFECTIVE_PUBLIC_KEY}")
  if(ZIRN_TEST_KEY_IN_USE)
    string(APPEND key
      " (the TEST-ONLY key: never ship this build — set ZIRN_PUBLIC_KEY before packaging)")
  endif()
  set(url "${ZIRN_UPDATES_URL}")
  if(ZIRN_DEFAULT_UPDATES_URL_IN_USE)
    string(APPEND url " (default — set ZIRN_UPDATES_URL before packaging)")
  endif()
  set(bundle_id "${ZIRN_GAME_BUNDLE_ID}")
  if(ZIRN_DEFAULT_GAME_BUNDLE_ID_IN_USE)
    string(APPEND bundle_id " (default — set ZIRN_GAME_BUNDLE_ID before packaging)")
  endif()
  set(root_key "${ZIRN_ROOT_KEY}")
  if(root_key STREQUAL "")
    set(root_key "(none: the launcher trusts ZIRN_PUBLIC_KEY alone, and checks no expiry)")
  endif()
  message(STATUS "ZIRN launcher build settings:\n"
    "   ZIRN_PUBLIC_KEY      ${key}\n"
    "   ZIRN_ROOT_KEY        ${root_key}\n"
    "   ZIRN_UPDATES_URL     ${url}\n"
    "   ZIRN_GAME_BUNDLE_ID  ${bundle_id}\n"
    "   ZIRN_LAUNCHER_BUILD  ${ZIRN_LAUNCHER_BUILD_NUMBER}\n"
    "   CMAKE_BUILD_TYPE     ${CMAKE_BUILD_TYPE}")
endfunction()
# Last, so that it stands below everything else the configuration prints.
cmake_language(DEFER CALL zirn_print_settings)
