#!/usr/bin/env bash
# Builds tavro-view (Release) when needed and runs it with the given arguments.
# When the build is current (no file under src/ or cmake/, nor CMakeLists.txt
# or setup.sh, is newer than the executable) it starts the interpreter at
# once: the check is done in bash itself, without starting any process.
set -euo pipefail
root=${BASH_SOURCE[0]%/*}/..
[ "${root:0:1}" = / ] || root=$PWD/$root
build="$root/build"
exe="$build/tavro-view"
current() {
  [ -x "$exe" ] && [ -f "$build/build.ninja" ] || return 1
  local f
  shopt -s globstar nullglob
  for f in "$root"/src/** "$root"/cmake/** "$root/CMakeLists.txt" "$root/scripts/setup.sh"; do
    [ "$f" -nt "$exe" ] && return 1
  done
  return 0
}
if current; then exec "$exe" "$@"; fi
# Set-up only when the build files are missing or older than what they come from.
if [ ! -f "$build/build.ninja" ] || [ "$root/scripts/setup.sh" -nt "$build/build.ninja" ] ||
   [ "$root/CMakeLists.txt" -nt "$build/build.ninja" ]; then
  "$root/scripts/setup.sh" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target tavro-view >&2
exec "$exe" "$@"
