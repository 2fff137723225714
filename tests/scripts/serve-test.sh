#!/usr/bin/env bash
# scripts/serve.sh refuses what it can't serve, with a usage line or the reason, and a non-zero
# status; a real directory is served until it is stopped.
set -uo pipefail
serve=$1
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
trap '"$serve" --stop "$port" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# expect STATUS STDERR-PATTERN ARGS...
expect() {
  local status=$1 pattern=$2
  shift 2
  local err code
  err=$("$serve" "$@" 2>&1 >/dev/null)
  code=$?
  if [ "$code" -ne "$status" ] || ! grep -q -- "$pattern" <<<"$err"; then
    echo "FAIL: serve.sh $*: status $code, stderr: $err (wanted $status and /$pattern/)"
    failures=$((failures + 1))
  fi
}

expect 2 '^usage: scripts/serve.sh DIR PORT'
expect 2 '^usage: scripts/serve.sh DIR PORT' "$work"
expect 2 '^usage: ' --stop
expect 1 "no directory \"$work/missing\"" "$work/missing" "$port"
expect 2 "\"http\" isn't a port number" "$work" http
expect 2 "\"70000\" isn't a port number" "$work" 70000
# Nothing may have been started by the refusals.
if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
  echo "FAIL: something answers on $port after refusals"
  failures=$((failures + 1))
fi

echo served > "$work/file"
expect 0 '' "$work" "$port"
[ "$(curl -s "http://127.0.0.1:$port/file")" = served ] || { echo "FAIL: the directory isn't served"; failures=$((failures + 1)); }
expect 0 '' --stop "$port"
sleep 0.3
if curl -s -o /dev/null "http://127.0.0.1:$port/file"; then
  echo "FAIL: still served after --stop"
  failures=$((failures + 1))
fi
exit $((failures > 0))
