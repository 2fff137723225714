#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the engine's tests under the
# sanitizers and each fuzz target for a bounded time. Every stage runs; any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
failed=0
(cd build && ctest --output-on-failure -j2 --timeout 600) || failed=1
scripts/check-sanitizers.sh || failed=1
scripts/check-fuzz.sh "${ZIRN_FUZZ_SECONDS:-60}" || failed=1
exit $failed
