#!/usr/bin/env bash
# Checks what `cmake --install` put under PREFIX: the programs, the desktop entry, the icon at each
# hicolor size (a PNG of that size), the metainfo, the manual page, the fonts' licences and each
# package's copyright and changelog.
#   check-install.sh PREFIX
set -uo pipefail
prefix=$1
id=com.zirn.launcher
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The width and height of a PNG, from its header.
png_size() {
  [ "$(od -An -tx1 -N8 "$1" | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }'
}

for program in zirn-launcher zirn-publish; do
  [ -x "$prefix/bin/$program" ] || fail "no program bin/$program"
done
desktop="$prefix/share/applications/$id.desktop"
if [ -f "$desktop" ]; then
  grep -qx "Name=ZIRN" "$desktop" || fail "the desktop entry isn't named ZIRN"
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  [ -x "$prefix/bin/${exec_line%% *}" ] || fail "the desktop entry runs \"$exec_line\", which isn't installed in bin/"
  grep -qx "Icon=$id" "$desktop" || fail "the desktop entry doesn't name the icon $id"
  grep -q "^Categories=.*Game;" "$desktop" || fail "the desktop entry isn't in the Game category"
else
  fail "no desktop entry share/applications/$id.desktop"
fi
for size in 16 22 24 32 48 64 128 256 512; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  actual=$(png_size "$icon" 2>/dev/null) || { fail "no PNG icon at $icon"; continue; }
  [ "$actual" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $actual"
done
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
if [ -f "$metainfo" ]; then
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo doesn't launch $id.desktop"
  grep -Eq '<image[^>]*>https?://[^<]+\.png</image>' "$metainfo" || fail "the metainfo has no screenshot URL"
  grep -Eq '<release version="[0-9]+" date="[0-9]{4}-[0-9]{2}-[0-9]{2}"/>' "$metainfo" || fail "the metainfo has no release"
else
  fail "no metainfo share/metainfo/$id.metainfo.xml"
fi
for licence in OFL-Cinzel.txt OFL-AlegreyaSans.txt; do
  [ -f "$prefix/share/doc/zirn-launcher/$licence" ] || fail "no share/doc/zirn-launcher/$licence"
done

# The manual page, compressed, with the name line man and apropos read.
gzip -dc "$prefix/share/man/man6/zirn-launcher.6.gz" 2>/dev/null | grep -q '^zirn-launcher \\- ' \
  || fail "no manual page share/man/man6/zirn-launcher.6.gz naming zirn-launcher"

# Each package's copyright file, machine-readable, names the fonts' holders as their licences do,
# and its changelog (gzip) names the package and this build, the metainfo's release.
build=$(sed -n 's/.*<release version="\([0-9]*\)".*/\1/p' "$metainfo" 2>/dev/null)
for package in zirn-launcher zirn-publish; do
  doc="$prefix/share/doc/$package"
  if [ -f "$doc/copyright" ]; then
    [ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
      || fail "$package's copyright isn't in the machine-readable format"
    grep -qx "Copyright: 2026 ZIRN" "$doc/copyright" || fail "$package's copyright doesn't name ZIRN"
    for licence in "$prefix"/share/doc/zirn-launcher/OFL-*.txt; do
      holder=$(head -n 1 "$licence")
      grep -qxF "Copyright: ${holder#Copyright }" "$doc/copyright" \
        || fail "$package's copyright doesn't name \"$holder\" (from $(basename "$licence"))"
    done
    grep -qx "License: OFL-1.1" "$doc/copyright" || fail "$package's copyright doesn't carry the OFL"
  else
    fail "no share/doc/$package/copyright"
  fi
  if first=$(gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n 1); then
    [[ "$first" == "$package ($build) "* ]] || fail "$package's changelog begins \"$first\", not $package ($build)"
  else
    fail "no gzip share/doc/$package/changelog.gz"
  fi
done

[ $failures -eq 0 ] && echo "The installed tree is complete."
exit $((failures > 0))
