#!/usr/bin/env bash
# Configures and builds into build/ (Release): every target, or those given (scripts/build.sh --target X).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build "$@"
