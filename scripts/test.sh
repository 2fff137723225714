#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the engine's tests under the
# sanitizers and each fuzz target for a bounded time. Every stage runs; any failure fails the run.
# ZIRN_PACKAGE_TEST=1 also builds the Debian package and installs it into a fresh Debian 12 root
# (tests/install/check-debian-package.sh; needs root, a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
failed=0
(cd build && ctest --output-on-failure -j2 --timeout 600) || failed=1
scripts/check-sanitizers.sh || failed=1
scripts/check-fuzz.sh "${ZIRN_FUZZ_SECONDS:-60}" || failed=1
exit $failed
