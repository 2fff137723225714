#!/usr/bin/env bash
# bench/release-pair.sh DIR PACKAGE VERSION1 VERSION2 MAIN: two releases of a Debian package as
# game builds, DIR/1/ZIRN.app and DIR/2/ZIRN.app. The package's file MAIN (a path inside it, a glob
# allowed) becomes the bundle's executable, Contents/MacOS/ZIRN; every other file keeps its path
# under Contents/Resources. Symbolic links are left out (they carry no bytes, and some point out of
# the package). The .deb files are kept in DIR/debs, so a version gone from the mirror since is
# unpacked again from there. Prints nothing but failures.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: bench/release-pair.sh DIR PACKAGE VERSION1 VERSION2 MAIN" >&2; exit 2; }
dir=$1 package=$2 main=$5
versions=("$3" "$4")
mkdir -p "$dir/debs"
dir=$(realpath "$dir")
for i in 1 2; do
  version=${versions[$((i - 1))]}
  deb=$(ls "$dir/debs/${package}_"*.deb 2>/dev/null | grep -F "_${version//:/%3a}_" || true)
  if [ -z "$deb" ]; then
    (cd "$dir/debs" && apt-get download -q -o APT::Sandbox::User=root "$package=$version" > /dev/null)
    deb=$(ls "$dir/debs/${package}_"*.deb | grep -F "_${version//:/%3a}_")
  fi
  rm -rf "$dir/$i" "$dir/$i.tmp"
  mkdir -p "$dir/$i.tmp/root"
  dpkg-deb -x "$deb" "$dir/$i.tmp/root"
  find "$dir/$i.tmp/root" -type l -delete
  app=$dir/$i.tmp/ZIRN.app
  mkdir -p "$app/Contents/MacOS"
  # shellcheck disable=SC2086 # MAIN may be a glob
  binary=$(cd "$dir/$i.tmp/root" && ls -d ./$main)
  [ -f "$dir/$i.tmp/root/$binary" ] || { echo "$package $version has no file $main" >&2; exit 1; }
  mv "$dir/$i.tmp/root/$binary" "$app/Contents/MacOS/ZIRN"
  chmod 755 "$app/Contents/MacOS/ZIRN"
  mv "$dir/$i.tmp/root" "$app/Contents/Resources"
  find "$app/Contents/Resources" -type d -empty -delete
  cat > "$app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.zirn.bench.$(basename "$dir")</string><key>CFBundleExecutable</key><string>ZIRN</string><key>CFBundleShortVersionString</key><string>$version</string></dict></plist>
PLIST
  mkdir -p "$dir/$i"
  mv "$app" "$dir/$i/"
  rm -rf "$dir/$i.tmp"
done
