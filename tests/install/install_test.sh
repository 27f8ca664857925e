#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a project that finds
# it with find_package(Kvb), then runs it.
set -euo pipefail
build_dir=$1
src_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
# Every program comes with its manual page, which man can format.
for program in "$scratch/prefix/bin"/*; do
  page=$scratch/prefix/share/man/man1/$(basename "$program").1
  test -f "$page" || { echo "no manual page for $(basename "$program")" >&2; exit 1; }
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    test -z "$warnings" || { echo "$page: $warnings" >&2; exit 1; }
  fi
done
cmake -S "$src_dir/consumer" -B "$scratch/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" \
      -DCMAKE_CXX_COMPILER="${CXX:-c++}" >/dev/null
cmake --build "$scratch/build" >/dev/null
out=$("$scratch/build/consumer" "$scratch/base")
test "$out" = "1 jnlfntin" || { echo "unexpected output: $out" >&2; exit 1; }
echo "installed library found and used: $out"
