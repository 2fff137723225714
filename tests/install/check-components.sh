#!/usr/bin/env bash
# Installs each install component of BUILD_DIR alone, as cpack does for its package, and checks
# what each holds: the launcher's (the players' package) everything but zirn-publish, the
# publisher's only zirn-publish and its documentation; and that the two together are everything
# the build installs, so that no file falls outside both packages.
#   check-components.sh CMAKE BUILD_DIR SCRATCH_DIR
set -uo pipefail
cmake=$1 build=$2 scratch=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
install() { # install NAME [--component COMPONENT]: the files installed, one a line, sorted
  "$cmake" --install "$build" --prefix "$scratch/$1/usr" "${@:2}" >"$scratch/$1.log" 2>&1 \
    || { cat "$scratch/$1.log"; fail "cmake --install ${*:2} failed"; return 1; }
  (cd "$scratch/$1" && find . -type f -o -type l | sed 's|^\./||' | sort)
}
mkdir -p "$scratch"
launcher=$(install launcher --component launcher) || exit 1
publish=$(install publish --component publish) || exit 1
everything=$(install all) || exit 1

for file in usr/bin/zirn-launcher usr/share/applications/com.zirn.launcher.desktop \
            usr/share/metainfo/com.zirn.launcher.metainfo.xml \
            usr/share/icons/hicolor/256x256/apps/com.zirn.launcher.png \
            usr/share/doc/zirn-launcher/copyright usr/share/doc/zirn-launcher/changelog.gz \
            usr/share/doc/zirn-launcher/OFL-Cinzel.txt usr/share/man/man6/zirn-launcher.6.gz; do
  grep -qx "$file" <<<"$launcher" || fail "the launcher component has no $file"
done
stray=$(grep 'zirn-publish' <<<"$launcher") && fail "the launcher component holds zirn-publish's files:"$'\n'"$stray"
expected=$(printf '%s\n' usr/bin/zirn-publish usr/share/doc/zirn-publish/changelog.gz \
                          usr/share/doc/zirn-publish/copyright usr/share/man/man1/zirn-publish.1.gz)
[ "$publish" = "$expected" ] || fail "the publish component holds"$'\n'"$publish"$'\n'"instead of"$'\n'"$expected"
outside=$(comm -23 <(echo "$everything") <(sort <<<"$launcher"$'\n'"$publish"))
[ -z "$outside" ] || fail "installed, but in neither component (so in neither package):"$'\n'"$outside"

[ $failures -eq 0 ] && echo "Each component holds what its package should."
exit $((failures > 0))
