#!/usr/bin/env bash
# The launcher's main job on this machine: serves a signed release from a local nginx on
# 127.0.0.1:8417 and runs the launcher headless against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

demo=build/demo
server=$demo/server
rm -rf "$server" && mkdir -p "$server/mac" "$demo/game"
cat > "$server/mac/latest.json" <<'JSON'
{"build":1,"date":"2026-12-16","minimumLauncher":1,"app":"ZIRN.app","size":0,"download":0,"notes":"## 2026-12-16: First light\n\n- **The vale opens.** A first build.","directories":["Contents"],"files":[],"links":[]}
JSON
printf '%s' "$(cat "$server/mac/latest.json")" > "$server/mac/latest.json"
openssl pkeyutl -sign -rawin -inkey tests/keys/test-release-key.pem -in "$server/mac/latest.json" | base64 -w0 > "$server/mac/latest.json.sig"
echo >> "$server/mac/latest.json.sig"

scripts/serve.sh "$server" 8417
trap 'scripts/serve.sh --stop 8417' EXIT
ZIRN_UPDATES=http://127.0.0.1:8417/ ZIRN_GAME_DIR="$demo/game" build/zirn-launcher --headless
