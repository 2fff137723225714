#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a bounded time (both
# at once, one core each), starting from the seed corpus in fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus/, never into the repository; a crashing input is kept in build-fuzz/artifacts/.
# Usage: scripts/check-fuzz.sh [seconds per target, 60 by default]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(manifest notes)
# Reports name files and lines through LLVM's symbolizer (Debian's llvm-14 keeps it here).
export PATH="$PATH:/usr/lib/llvm-14/bin"

start=$SECONDS
[ -f build-fuzz/build.ninja ] ||
    cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j2
built=$((SECONDS - start))

start=$SECONDS
pids=()
for target in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$target" build-fuzz/artifacts
    build-fuzz/${target}_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="fuzz/$target.dict" -artifact_prefix="build-fuzz/artifacts/$target-" \
        "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"build-fuzz/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
results=()
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        results+=("$(printf '%-10s ok      %s' "$target" "$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
            "build-fuzz/$target.log" | grep -o '[0-9]*$') runs")")
    else
        failed=1
        results+=("$(printf '%-10s FAILED  see build-fuzz/%s.log' "$target" "$target")")
        tail -n 60 "build-fuzz/$target.log"
    fi
done

echo "Fuzzing: build ${built} s, run $((SECONDS - start)) s (${seconds} s per target)"
printf '  %s\n' "${results[@]}"
exit $failed
