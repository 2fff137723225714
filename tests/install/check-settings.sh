#!/usr/bin/env bash
# Configures the project in a scratch directory with each bad studio setting and checks that the
# configuration stops with the reason; then with unusual but valid values, which must pass and
# appear in the summary.   check-settings.sh CMAKE SOURCE_DIR SCRATCH_DIR
set -uo pipefail
cmake=$1 source=$2 scratch=$3
mkdir -p "$scratch"
key=$(tr -d '[:space:]' < "$source/tests/keys/test-release-key.pub")
failures=0

# configure NAME=VALUE...: the other settings keep valid values, whatever an earlier case cached.
configure() {
  local -A settings=([ZIRN_PUBLIC_KEY]="$key" [ZIRN_UPDATES_URL]="http://updates.example.com/zirn/"
                     [ZIRN_GAME_BUNDLE_ID]="com.example.game" [ZIRN_LAUNCHER_BUILD]=7 [ZIRN_ROOT_KEY]="")
  local pair
  for pair in "$@"; do settings[${pair%%=*}]=${pair#*=}; done
  local args=()
  for name in "${!settings[@]}"; do args+=("-D$name=${settings[$name]}"); done
  "$cmake" -S "$source" -B "$scratch" -G Ninja -DBUILD_TESTING=OFF "${args[@]}" 2>&1
}

# refused NAME=VALUE FRAGMENT: the configuration fails and names the setting and the reason.
refused() {
  local output status
  output=$(configure "$1"); status=$?
  # CMake wraps long messages; compare with the lines joined.
  local joined
  joined=$(tr -s ' \n' ' ' <<<"$output")
  if [ $status -eq 0 ]; then
    echo "FAIL: $1 was accepted"; failures=$((failures + 1))
  elif [[ "$joined" != *"${1%%=*}=\"${1#*=}\" is refused:"*"$2"* ]]; then
    echo "FAIL: $1 failed without the reason \"$2\":"; echo "$output" | tail -n 8; failures=$((failures + 1))
  fi
}

refused "ZIRN_PUBLIC_KEY=bad" "it has 3 characters; a public key has 44"
refused "ZIRN_PUBLIC_KEY=${key}=" "it has 45 characters"
refused "ZIRN_PUBLIC_KEY=${key%=}A" "it decodes to 33 bytes"
refused "ZIRN_PUBLIC_KEY=${key:0:40}-AA=" "it isn't Base64"
refused "ZIRN_PUBLIC_KEY=${key:0:42}B=" "doesn't decode to exactly 32 bytes"
refused "ZIRN_PUBLIC_KEY=${key:0:42}==" "it decodes to 31 bytes"
refused "ZIRN_ROOT_KEY=bad" "it has 3 characters; a public key has 44"
refused "ZIRN_ROOT_KEY=${key:0:42}B=" "doesn't decode to exactly 32 bytes"
refused "ZIRN_UPDATES_URL=updates.example.com" "must be an http:// or https:// URL"
refused "ZIRN_UPDATES_URL=ftp://updates.example.com/" "must be an http:// or https:// URL"
refused "ZIRN_UPDATES_URL=http:///zirn/" "it names no host"
refused "ZIRN_UPDATES_URL=https://" "it names no host"
refused "ZIRN_UPDATES_URL=http://updates.example.com/a b/" "it contains a space, quote, backslash"
refused 'ZIRN_UPDATES_URL=http://updates.example.com/"/' "it contains a space, quote, backslash"
refused "ZIRN_UPDATES_URL=http://updates.example.com/?channel=beta" "it has a query or fragment"
refused "ZIRN_UPDATES_URL=http://user:secret@updates.example.com/" "it has credentials"
refused "ZIRN_UPDATES_URL=http://updates.example.com:port/" "its host or port isn't valid"
refused "ZIRN_GAME_BUNDLE_ID=ZIRN" "a bundle identifier is reverse-DNS"
refused "ZIRN_GAME_BUNDLE_ID=com.example..game" "a bundle identifier is reverse-DNS"
refused "ZIRN_GAME_BUNDLE_ID=com.example.my game" "a bundle identifier is reverse-DNS"
refused 'ZIRN_GAME_BUNDLE_ID=com.example.game"' "a bundle identifier is reverse-DNS"
refused "ZIRN_LAUNCHER_BUILD=-1" "a build number is a whole number"
refused "ZIRN_LAUNCHER_BUILD=1.5" "a build number is a whole number"
refused "ZIRN_LAUNCHER_BUILD=" "a build number is a whole number"
refused "ZIRN_LAUNCHER_BUILD=1234567890123456789" "at most 18 digits"

# A key of the studio's own, which the summary shows as it is (the test key it marks).
studio_key=0Ix6Kqbs0NpaXp7P2LWJYwgmKcnkUX1w5pWZ8KnUxKg=
output=$(configure "ZIRN_PUBLIC_KEY=$studio_key" "ZIRN_UPDATES_URL=https://[::1]:8443" \
                   "ZIRN_GAME_BUNDLE_ID=com.example.vale-of-corrim" "ZIRN_LAUNCHER_BUILD=007")
status=$?
summary=$(sed -n '/ZIRN launcher build settings:/,$p' <<<"$output")
for line in "ZIRN_PUBLIC_KEY *$studio_key\$" "ZIRN_UPDATES_URL *https://\[::1\]:8443\$" \
            "ZIRN_GAME_BUNDLE_ID *com.example.vale-of-corrim\$" "ZIRN_LAUNCHER_BUILD *7\$"; do
  if [ $status -ne 0 ] || ! grep -q "$line" <<<"$summary"; then
    echo "FAIL: valid settings: no summary line matching '$line' (exit status $status):"
    tail -n 20 <<<"$output"; failures=$((failures + 1)); break
  fi
done
if [ $status -eq 0 ] && ! grep -q "ZIRN_BUILD_LAUNCHER_BUILD 7\$" "$scratch/generated/BuildSettings.h"; then
  echo "FAIL: build 007 isn't written as the decimal 7"; failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "All settings checks passed."
exit $((failures > 0))
