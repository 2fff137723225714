#!/usr/bin/env bash
# Builds the Debian packages (zirn-launcher, zirn-publish) from a release build of its own with every
# packaging setting given, checks what each holds and what lintian says of the players' package,
# installs both with apt into a fresh Debian 12 (minbase) root, and there draws a snapshot and
# makes a release key.
#   ZIRN_PACKAGE_TEST=1 check-debian-package.sh SOURCE_DIR WORK_DIR
# Needs root (debootstrap, chroot) and Debian's package mirror. The base system is kept as
# WORK_DIR/bookworm-base.tar.gz; each run unpacks a new root from it and removes it afterwards.
set -uo pipefail
if [ "${ZIRN_PACKAGE_TEST:-}" != 1 ]; then
  echo "Skipped: set ZIRN_PACKAGE_TEST=1 to build the Debian package and install it into a fresh Debian 12 root."
  exit 77
fi
source=$1 work=$2
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "the package test needs root for debootstrap and chroot"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/setup.sh installs it)"
command -v lintian >/dev/null || fail "lintian is missing (scripts/setup.sh installs it)"
mkdir -p "$work"
SECONDS=0
stage() { printf '%-40s %4d s\n' "$1" $SECONDS; }

# A release build as a studio makes it, with every setting that cpack refuses at its default: a
# release key of its own (made here; nothing is signed with it), its update server and its game.
build="$work/build"
key=$(openssl genpkey -algorithm ed25519 2>/dev/null | openssl pkey -pubout -outform DER | tail -c 32 | base64) \
  && [ ${#key} -eq 44 ] || fail "openssl made no Ed25519 public key"
rm -f "$build"/zirn-launcher_*.deb "$build"/zirn-publish_*.deb
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DZIRN_PUBLIC_KEY="$key" -DZIRN_UPDATES_URL=https://updates.zirn.invalid/zirn/ \
  -DZIRN_GAME_BUNDLE_ID=com.example.corrim -DZIRN_LAUNCHER_BUILD=3 >/dev/null \
  || fail "configuring the release build failed"
cmake --build "$build" --target zirn-launcher zirn-publish zirn_icon >/dev/null || fail "the release build failed"
stage "release build"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$build"/zirn-launcher_3_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no zirn-launcher_3_*.deb"
deb=${debs[0]}
publish_debs=("$build"/zirn-publish_3_*.deb)
[ -f "${publish_debs[0]}" ] || fail "cpack made no zirn-publish_3_*.deb"
publish_deb=${publish_debs[0]}

# depends DEB PACKAGE...: the package's Depends name each PACKAGE.
depends() {
  local deb=$1 depends library; shift
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$(basename "$deb") Depends: $depends"
  for library in "$@"; do
    [[ ", $depends" == *", $library "* || ", $depends" == *", $library,"* || ", $depends" == *", $library" ]] \
      || fail "$(basename "$deb") doesn't depend on $library"
  done
}
depends "$deb" libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libssl3 libisal2 libzstd1 libmd4c0 libc6 xdg-utils
depends "$publish_deb" libqt6core6 libssl3 libc6
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in ./usr/bin/zirn-launcher ./usr/share/man/man6/zirn-launcher.6.gz ./usr/share/doc/zirn-launcher/copyright \
            ./usr/share/doc/zirn-launcher/changelog.gz; do
  grep -qx "$file" <<<"$contents" || fail "$(basename "$deb") has no $file"
done
! grep -q zirn-publish <<<"$contents" || fail "$(basename "$deb") holds zirn-publish: $(grep zirn-publish <<<"$contents")"
publish_contents=$(dpkg-deb -c "$publish_deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$publish_contents" = "$(printf '%s\n' ./usr/bin/zirn-publish ./usr/share/doc/zirn-publish/changelog.gz \
                                          ./usr/share/doc/zirn-publish/copyright ./usr/share/man/man1/zirn-publish.1.gz)" ] \
  || fail "$(basename "$publish_deb") holds"$'\n'"$publish_contents"
stage "packages $(basename "$deb") $(basename "$publish_deb")"

# lintian: no error in either package (its warnings are printed).
for package in "$deb" "$publish_deb"; do
  lintian --fail-on error "$package" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian finds errors in $(basename "$package")"; }
  cat "$work/lintian.log"
done
stage "lintian"

base="$work/bookworm-base.tar.gz"
if [ ! -s "$base" ]; then
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  bootstrap=$(mktemp -d "$work/bootstrap.XXXXXX")
  debootstrap --variant=minbase bookworm "$bootstrap" ${mirror:+"$mirror"} >"$work/debootstrap.log" 2>&1 \
    || { tail -n 20 "$work/debootstrap.log"; rm -rf --one-file-system "$bootstrap"; fail "debootstrap failed"; }
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$bootstrap/etc/apt/sources.list.d/" && rm -f "$bootstrap/etc/apt/sources.list"
  fi
  tar -C "$bootstrap" -czf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$bootstrap"
  stage "fresh Debian 12 base (debootstrap)"
fi

root=$(mktemp -d "$work/root.XXXXXX")
cleanup() {
  umount "$root/proc" 2>/dev/null
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
tar -C "$root" -xzf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
cp "$deb" "$publish_deb" "$root/tmp/"
inside() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$1"; }

inside "cd /tmp && apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "apt-get install ./$(basename "$deb") failed"; }
[ -x "$root/usr/bin/xdg-open" ] || fail "installing the launcher brought no xdg-open"
[ ! -e "$root/usr/bin/zirn-publish" ] || fail "installing the launcher installed zirn-publish"
inside "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./$(basename "$publish_deb")" \
  >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "apt-get install ./$(basename "$publish_deb") failed"; }
stage "apt-get install"

inside "cd /tmp && zirn-launcher --snapshot out.png" >"$work/snapshot.log" 2>&1 \
  || { cat "$work/snapshot.log"; fail "zirn-launcher --snapshot failed"; }
png="$root/tmp/out.png"
[ "$(od -An -tx1 -N8 "$png" 2>/dev/null | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || { cat "$work/snapshot.log"; fail "zirn-launcher --snapshot wrote no PNG"; }
size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
[ "$size" = 1960x1200 ] || fail "the snapshot is $size, not 1960x1200"
echo "snapshot: a $size PNG of $(stat -c %s "$png") bytes"

public=$(inside "cd /tmp && zirn-publish keygen release-key.pem 2>/dev/null") || fail "zirn-publish keygen failed"
[[ "$public" =~ ^[A-Za-z0-9+/]{43}=$ ]] || fail "zirn-publish keygen printed \"$public\", not a 44-character key"
echo "keygen: $public"
[ -f "$root/usr/share/applications/com.zirn.launcher.desktop" ] || fail "the package installed no desktop entry"
stage "checks in the fresh root"
echo "The package installs and runs on a fresh Debian 12 (${SECONDS} s)."
