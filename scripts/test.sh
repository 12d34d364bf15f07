#!/usr/bin/env bash
# Builds everything and runs every test: the sanitizer build's suite first,
# then each fuzz target for a short fixed time, then the Release suite (unit
# tests, script tests, collector stress mode).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" || exit 1
jobs=$(nproc)
status=0
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_SANITIZE=ON >/dev/null || exit 1
cmake --build "$root/build-asan" || exit 1
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=0 ctest -j"$jobs" --output-on-failure "$@") || status=1
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTV_FUZZ=ON \
      -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$root/build-fuzz" || exit 1
(cd "$root/build-fuzz" && ctest -j"$jobs" --output-on-failure "$@") || status=1
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$root/build" || exit 1
(cd "$root/build" && ctest -j"$jobs" --output-on-failure "$@") || status=1
exit $status
