#!/bin/sh
# Every test: the normal build, the sanitizer build (ASan+UBSan, corpora
# replayed), and a bounded libFuzzer run of every fuzz target (clang).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${VN_FUZZ_SECONDS:-60}

echo "== normal build and tests"
cmake -S . -B build >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build and tests"
cmake -S . -B build-sanitize -DVN_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== fuzzing, ${fuzz_seconds}s per target"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DVN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
for fuzzer in build-fuzz/bin/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" | sed 's/^fuzz_//')
  work=build-fuzz/corpus-$name
  mkdir -p "$work"
  seeds=""
  for d in tests/fuzz/corpus/$name tests/fuzz/regressions/$name; do
    [ -d "$d" ] && seeds="$seeds $d"
  done
  # The loader's seeds are the driver files this build made.
  [ "$name" = loader ] && cp build-fuzz/bin/*.drv "$work"/
  echo "-- $name"
  "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" $seeds
done
echo "== all tests passed"
