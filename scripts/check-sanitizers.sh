#!/usr/bin/env bash
# Runs the engine's tests under the sanitizers, building only those tests and what they start:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: manifest, transfer, updater, main tests
#   build-tsan/  ThreadSanitizer: transfer tests (the transfer thread, streaming downloads, the meter)
# Any finding fails the run. Usage: scripts/check-sanitizers.sh [asan] [tsan] (both by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

stages=("${@:-asan}")
[ $# -eq 0 ] && stages=(asan tsan)

# Every stage runs even after one fails; the times and results are listed at the end.
summary=()
failed=0
timed() {
    local name=$1 start=$SECONDS result=ok
    shift
    "$@" || { result=FAILED; failed=1; }
    summary+=("$(printf '%-22s %4d s  %s' "$name" $((SECONDS - start)) "$result")")
}

# -O1 keeps the instrumented tests quick; -g1 gives reports file and line.
configure() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS= -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
        -DZIRN_SANITIZE="$2" >/dev/null
}

build() {
    local dir=$1
    shift
    cmake --build "$dir" -j2 --target "$@"
}

# Each test binary is a ctest label; the tests of binaries left unbuilt are not run. The commands
# in `prefix` run ctest (and so the tests).
prefix=()
run_tests() {
    local dir=$1 labels
    shift
    labels="^($(IFS='|'; echo "$*"))\$"
    "${prefix[@]}" ctest --test-dir "$dir" -j2 --timeout 600 --output-on-failure -L "$labels"
}

# A kernel with more address-space randomisation than ThreadSanitizer's memory layout allows makes
# it fail at start; without randomisation it always fits.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom=(setarch "$(uname -m)" -R)
fi

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/sanitizers/tsan.supp"

asan_tests=(manifest_tests transfer_tests updater_tests main_tests)
tsan_tests=(transfer_tests)

for stage in "${stages[@]}"; do
    case $stage in
    asan)
        timed "ASan+UBSan configure" configure build-asan address,undefined
        timed "ASan+UBSan build" build build-asan "${asan_tests[@]}"
        timed "ASan+UBSan tests" run_tests build-asan "${asan_tests[@]}"
        ;;
    tsan)
        timed "TSan configure" configure build-tsan thread
        timed "TSan build" build build-tsan "${tsan_tests[@]}"
        prefix=("${norandom[@]}")
        timed "TSan tests" run_tests build-tsan "${tsan_tests[@]}"
        prefix=()
        ;;
    *)
        echo "Unknown stage: $stage (asan or tsan)" >&2
        exit 2
        ;;
    esac
done

printf '%s\n' "Sanitizer stages:" "${summary[@]}"
exit $failed
