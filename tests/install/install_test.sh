#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a project that finds
# it with find_package(Kvb), then runs it.
set -euo pipefail
build_dir=$1
src_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
cmake -S "$src_dir/consumer" -B "$scratch/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" \
      -DCMAKE_CXX_COMPILER="${CXX:-c++}" >/dev/null
cmake --build "$scratch/build" >/dev/null
out=$("$scratch/build/consumer" "$scratch/base")
test "$out" = "1 jnlfntin" || { echo "unexpected output: $out" >&2; exit 1; }
echo "installed library found and used: $out"
