#!/usr/bin/env bash
# A long fuzzing campaign for one target:
#   tests/fuzz/campaign.sh TARGET MINUTES
# Runs the target from its committed corpus for MINUTES, merges the inputs
# that add coverage back into tests/fuzz/corpus/TARGET (minimised by
# libFuzzer's merge), and copies every crash, minimised, into
# tests/fuzz/regressions/TARGET, which the fuzz build's ctest replays.
# Prints the executions per second and the coverage reached.
set -uo pipefail
target=${1:?usage: campaign.sh TARGET MINUTES}
minutes=${2:?usage: campaign.sh TARGET MINUTES}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz
"$root/scripts/setup.sh" || exit 1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTV_FUZZ=ON \
      -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$build" --target "fuzz_$target" || exit 1

exe=$build/fuzz_$target
corpus=$root/tests/fuzz/corpus/$target
regress=$root/tests/fuzz/regressions/$target
work=$(mktemp -d "${TMPDIR:-/tmp}/campaign-$target.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus" "$regress" "$work/new" "$work/artifacts"
dict=()
[ -f "$root/tests/fuzz/$target.dict" ] && dict=(-dict="$root/tests/fuzz/$target.dict")

# -fork keeps going after a crash, so one finding does not end the campaign.
jobs=${FUZZ_JOBS:-1}
"$exe" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=3072 -close_fd_mask=3 \
    -detect_leaks=0 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
    "$work/new" "$corpus" 2>&1 | tee "$work/log" | grep -E '^#[0-9]+.*(DONE|cov:)' | tail -n 1

# What the run reached, from libFuzzer's last status line.
last=$(grep -E 'cov: [0-9]+' "$work/log" | tail -n 1)
runs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
echo "target $target: $minutes min, ${runs:-0} executions, $(( ${runs:-0} / (minutes * 60) )) exec/s," \
     "$(grep -oE 'cov: [0-9]+' <<<"$last" | tail -n 1), $(grep -oE 'ft: [0-9]+' <<<"$last" | tail -n 1)"

# Keep only the new inputs that add coverage.
before=$(ls "$corpus" | wc -l)
"$exe" -merge=1 -close_fd_mask=3 -detect_leaks=0 "$corpus" "$work/new" >/dev/null 2>&1
echo "corpus: $before -> $(ls "$corpus" | wc -l) inputs"

# Every crash, timeout or out-of-memory input becomes a minimised regression.
found=0
for a in "$work"/artifacts/*; do
    [ -f "$a" ] || continue
    found=$((found + 1))
    name=$(basename "$a")
    "$exe" -minimize_crash=1 -max_total_time=60 -runs=100000 -close_fd_mask=3 -detect_leaks=0 \
        -exact_artifact_path="$work/min-$name" "$a" >/dev/null 2>&1
    cp "${work}/min-$name" "$regress/$name" 2>/dev/null || cp "$a" "$regress/$name"
    echo "finding: $regress/$name"
done
echo "findings: $found"
[ "$found" -eq 0 ]
