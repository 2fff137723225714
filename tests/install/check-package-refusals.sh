#!/usr/bin/env bash
# Configures the project in a scratch directory with one packaging setting left at its default (or
# a Debug build) and checks that the configuration's summary marks that setting, and that cpack
# refuses with the reason that names it, names nothing else and makes no package. No build: cpack
# refuses before it installs anything. That all settings set make a package is checked by
# check-debian-package.sh, which builds one.
#   check-package-refusals.sh CMAKE CPACK SOURCE_DIR SCRATCH_DIR
set -uo pipefail
cmake=$1 cpack=$2 source=$3 scratch=$4
mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Settings a studio would package with: a key that isn't the test key, its own server and game.
studio_key=0Ix6Kqbs0NpaXp7P2LWJYwgmKcnkUX1w5pWZ8KnUxKg=
test_key=$(tr -d '[:space:]' < "$source/tests/keys/test-release-key.pub")

# What cpack says of each refused setting, and how the summary marks it.
declare -A refusal=(
  [key]="This build trusts the TEST-ONLY release key"
  [url]="This build asks the default update server http://127.0.0.1:8417/"
  [bundle]="This build starts the game with the default bundle identifier com.zirn.vale-of-corrim"
  [debug]="This is a Debug build; package a release build (-DCMAKE_BUILD_TYPE=Release)"
)
declare -A advice=(
  [key]="-DZIRN_PUBLIC_KEY=" [url]="-DZIRN_UPDATES_URL=" [bundle]="-DZIRN_GAME_BUNDLE_ID=" [debug]=""
)
declare -A mark=(
  [key]="ZIRN_PUBLIC_KEY .*(the TEST-ONLY key: never ship this build — set ZIRN_PUBLIC_KEY before packaging)"
  [url]="ZIRN_UPDATES_URL *http://127.0.0.1:8417/ (default — set ZIRN_UPDATES_URL before packaging)"
  [bundle]="ZIRN_GAME_BUNDLE_ID *com.zirn.vale-of-corrim (default — set ZIRN_GAME_BUNDLE_ID before packaging)"
  [debug]=""
)
declare -A setting=([key]=ZIRN_PUBLIC_KEY [url]=ZIRN_UPDATES_URL [bundle]=ZIRN_GAME_BUNDLE_ID [debug]=CMAKE_BUILD_TYPE)

# check "REFUSED..." NAME=VALUE...: configures with the studio's settings changed by the pairs, then
# runs cpack, which must refuse for each of REFUSED (key, url, bundle, debug) and nothing else.
check() {
  local expected=$1; shift
  local -A settings=([ZIRN_PUBLIC_KEY]="$studio_key" [ZIRN_UPDATES_URL]="https://updates.example.com/zirn/"
                     [ZIRN_GAME_BUNDLE_ID]="com.example.corrim" [CMAKE_BUILD_TYPE]=Release)
  local pair name args=()
  for pair in "$@"; do settings[${pair%%=*}]=${pair#*=}; done
  for name in "${!settings[@]}"; do args+=("-D$name=${settings[$name]}"); done
  local label="${*:-all set}" configured status
  configured=$("$cmake" -S "$source" -B "$scratch/build" -G Ninja -DBUILD_TESTING=OFF "${args[@]}" 2>&1) \
    || { fail "$label: the configuration failed:"; tail -n 20 <<<"$configured"; return; }
  local summary
  summary=$(sed -n '/ZIRN launcher build settings:/,$p' <<<"$configured")

  rm -rf "$scratch/packages"
  local output joined
  output=$("$cpack" -G DEB --config "$scratch/build/CPackConfig.cmake" -B "$scratch/packages" 2>&1); status=$?
  # CMake wraps long messages; compare with the lines joined.
  joined=$(tr -s ' \n' ' ' <<<"$output")
  if [ $status -eq 0 ]; then
    fail "$label: cpack didn't refuse"
  fi
  if compgen -G "$scratch/packages/*.deb" >/dev/null; then
    fail "$label: cpack refused but left $(cd "$scratch/packages" && echo *.deb)"
  fi
  local which before=$failures
  for which in key url bundle debug; do
    if [[ " $expected " == *" $which "* ]]; then
      [[ "$joined" == *"${refusal[$which]}"* ]] || fail "$label: cpack doesn't say \"${refusal[$which]}\""
      [[ "$joined" == *"${advice[$which]}"* ]] || fail "$label: cpack doesn't say to pass ${advice[$which]}"
      [ -z "${mark[$which]}" ] || grep -q -- "${mark[$which]}" <<<"$summary" \
        || fail "$label: the summary doesn't mark $which as a default: no line matching '${mark[$which]}'"
    else
      [[ "$joined" != *"${refusal[$which]}"* ]] || fail "$label: cpack also says \"${refusal[$which]}\""
      ! grep -q "set ${setting[$which]} before packaging" <<<"$summary" \
        || fail "$label: the summary marks ${setting[$which]}, which was set"
    fi
  done
  if [ $failures -gt $before ]; then
    echo "--- configuration summary:"; echo "$summary"; echo "--- cpack:"; echo "$output"
  fi
}

check "key" "ZIRN_PUBLIC_KEY="
check "key" "ZIRN_PUBLIC_KEY=$test_key"
check "url" "ZIRN_UPDATES_URL=http://127.0.0.1:8417/"
check "bundle" "ZIRN_GAME_BUNDLE_ID=com.zirn.vale-of-corrim"
check "debug" "CMAKE_BUILD_TYPE=Debug"
check "key url bundle debug" "ZIRN_PUBLIC_KEY=" "ZIRN_UPDATES_URL=http://127.0.0.1:8417/" \
  "ZIRN_GAME_BUNDLE_ID=com.zirn.vale-of-corrim" "CMAKE_BUILD_TYPE=Debug"

[ $failures -eq 0 ] && echo "cpack refused every build that kept a default, and said which."
exit $((failures > 0))
