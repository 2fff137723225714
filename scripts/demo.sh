#!/usr/bin/env bash
# The launcher's main job on this machine, end to end: makes a small sample game, publishes it as
# build 1 with zirn-publish, serves it from a local nginx on 127.0.0.1:8417 and lets the launcher
# install it; then publishes a changed build 2 and lets the launcher update, fetching only what
# changed. The launcher runs headless, or as its window when a display is available.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh --target zirn-launcher zirn-publish
# A build tree configured before the publisher existed learns about it on a fresh configure.
[ -x build/zirn-publish ] || { cmake -S . -B build > /dev/null && cmake --build build --target zirn-publish; }

port=8417
demo=build/demo
bundle=$demo/bundle/ZIRN.app
server=$demo/server
game=$demo/game
# The test-only release key: the launcher in build/ trusts it (README, "Publishing your own builds").
key=tests/keys/test-release-key.pem
access_log=/tmp/zirn-nginx-$port/access.log
game_log=${TMPDIR:-/tmp}/zirn-demo-game.log
bundle_id=$(sed -n 's/^ZIRN_GAME_BUNDLE_ID:[A-Z]*=//p' build/CMakeCache.txt)
bundle_id=${bundle_id:-com.zirn.vale-of-corrim}

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# Reproducible pseudo-random bytes: the same seed gives the same content on every run.
noise() { # SEED BYTES
  { openssl enc -aes-128-ctr -nosalt -pass "pass:$1" -pbkdf2 -in /dev/zero 2>/dev/null || true; } | head -c "$2"
}

# Text that compresses well: numbered lines of lore.
lore() { # LINES CHAPTER
  seq 1 "$1" | sed "s/.*/$2, line &: the river turns twice before it reaches the sea of Corrim./"
}

make_game() { # BUILD
  local build=$1 contents=$bundle/Contents
  rm -rf "$bundle"
  mkdir -p "$contents/MacOS" "$contents/Resources/maps" "$contents/Resources/music" "$contents/Resources/saves"
  cat > "$contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>$bundle_id</string>
  <key>CFBundleExecutable</key><string>ZIRN</string>
  <key>CFBundleName</key><string>ZIRN</string>
  <key>CFBundleVersion</key><string>$build</string>
</dict>
</plist>
PLIST
  cat > "$contents/MacOS/ZIRN" <<GAME
#!/bin/sh
# The demo's stand-in for the game: says that it runs, and which build it is.
line="ZIRN - The Vale of Corrim - build $build is running (\$(cd "\$(dirname "\$0")/../.." && pwd))"
echo "\$line"
echo "\$(date '+%H:%M:%S') \$line" >> "$game_log"
GAME
  chmod 755 "$contents/MacOS/ZIRN"

  # A world file that build 2 changes in the middle, and music that stays the same.
  if [ "$build" = 1 ]; then
    noise world 6291456 > "$contents/Resources/world.pak"
  else
    { noise world 3145728; noise patch 65536; noise world 6291456 | tail -c 3145728; } > "$contents/Resources/world.pak"
  fi
  noise music 2097152 > "$contents/Resources/music/theme.ogg"
  lore 12000 "Chapter one" > "$contents/Resources/maps/vale-of-corrim.map"
  [ "$build" = 1 ] || lore 300 "Chapter two" >> "$contents/Resources/maps/vale-of-corrim.map"
  ln -s maps/vale-of-corrim.map "$contents/Resources/current.map"
  chmod -R go-w "$bundle"
}

notes() { # BUILD
  if [ "$1" = 1 ]; then
    cat <<'NOTES'
## Build 1: First light

The vale opens for the first time. Welcome to **The Vale of Corrim**.

- **The river road** is open from the mill to the sea.
- Music by the *Corrim Consort*.
  - Main theme, two movements.
NOTES
  else
    cat <<'NOTES'
## Build 2: The marsh path

- **New:** a path through the eastern marsh, with its own map chapter.
- **Fixed:** the ferry no longer leaves without you.
- Only what changed is downloaded: the launcher fetches just the new parts of `world.pak`.
NOTES
  fi
}

publish() { # BUILD
  make_game "$1"
  notes "$1" > "$demo/notes-$1.md"
  say "Publishing build $1 with zirn-publish"
  build/zirn-publish release --key "$key" --app "$bundle" --build "$1" --out "$server" --notes "$demo/notes-$1.md"
}

run_launcher() {
  if [ -n "${DISPLAY:-}" ]; then
    say "Starting the launcher window: press Play to start the game, or close the window to go on"
    ZIRN_UPDATES=http://127.0.0.1:$port/ ZIRN_GAME_DIR="$game" build/zirn-launcher
  else
    say "Running the launcher headless (no display)"
    ZIRN_UPDATES=http://127.0.0.1:$port/ ZIRN_GAME_DIR="$game" build/zirn-launcher --headless
  fi
}

# What nginx sent for objects since line $1 of its access log, as "BYTES REQUESTS".
objects_sent() {
  tail -n +"$(($1 + 1))" "$access_log" |
    awk '$7 ~ /^\/mac\/files\// && $9 == 200 { bytes += $10; n++ } END { printf "%d %d\n", bytes, n }'
}

mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }

log_lines() { if [ -f "$access_log" ]; then wc -l < "$access_log"; else echo 0; fi; }

show_download() { # BUILD FIRST-LOG-LINE
  local sent requests size
  read -r sent requests < <(objects_sent "$2")
  size=$(sed -n 's/.*"size":\([0-9]*\),"download".*/\1/p' "$server/mac/latest.json")
  echo "Build $1: nginx sent $(mb "$sent") in $requests objects for a game of $(mb "$size")."
}

# Every directory, file (mode and content) and link below a bundle, one line each.
tree_of() {
  (cd "$1" && find . \( -type d -printf 'dir %p\n' \) -o \( -type l -printf 'link %p -> %l\n' \) \
    -o \( -type f -printf '%p %m ' -exec sh -c 'sha256sum < "$1" | cut -c1-64' sh {} \; \) | sort)
}

show_installed() { # BUILD
  local installed
  installed=$(sed -n 's/^{"build":\([0-9]*\),.*/\1/p' "$game/installed.json" 2>/dev/null || true)
  if [ "$installed" != "$1" ] && [ -n "${DISPLAY:-}" ]; then
    echo "The window was closed before build $1 was installed."
    return
  fi
  if [ "$(tree_of "$bundle")" = "$(tree_of "$game/ZIRN.app")" ]; then
    echo "The installed ZIRN.app is identical to build $1 as published: contents, modes and links."
  else
    echo "The installed ZIRN.app differs from build $1 as published:" >&2
    diff <(tree_of "$bundle") <(tree_of "$game/ZIRN.app") >&2 || true
    exit 1
  fi
}

show_game() { # BUILD
  local exe=$game/ZIRN.app/Contents/MacOS/ZIRN
  if [ -n "${DISPLAY:-}" ]; then
    [ -f "$game_log" ] && { echo "The game reported:"; cat "$game_log"; } || true
  elif [ -x "$exe" ]; then
    say "Starting the installed game (build $1)"
    "$exe"
  fi
}

rm -rf "$server" "$game" "$demo/bundle" "$game_log"
mkdir -p "$server" "$game"

publish 1
scripts/serve.sh "$server" "$port"
trap 'scripts/serve.sh --stop "$port"' EXIT
say "nginx serves $server on http://127.0.0.1:$port/ (config and access log in /tmp/zirn-nginx-$port)"

first=$(log_lines)
run_launcher
show_download 1 "$first"
show_installed 1
show_game 1

publish 2
second=$(log_lines)
run_launcher
show_download 2 "$second"
show_installed 2
show_game 2

say "Done"
echo "The installed game is in $game/ZIRN.app; the server directory is $server."
