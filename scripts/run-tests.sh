#!/bin/sh
# Every test: the layout check (clang-format), the normal build, the sanitizer build (ASan+UBSan, corpora
# replayed), and a bounded libFuzzer run of every fuzz target (clang), each
# through its preset of CMakePresets.json (build/, build-sanitize/,
# build-fuzz/).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${VN_FUZZ_SECONDS:-60}

echo "== layout"
sh scripts/check-format.sh

echo "== normal build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== sanitizer build and tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== fuzzing, ${fuzz_seconds}s per target"
export VN_FUZZ_SECONDS="$fuzz_seconds"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz
echo "== all tests passed"
