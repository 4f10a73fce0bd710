#!/bin/sh
# One bounded libFuzzer run, the fuzz build's test of a fuzz target:
#   run_fuzzer.sh FUZZER WORK [--drivers DIR] [SEED_DIR...]
# WORK is the working corpus the run grows (kept between runs); the seed
# folders are read, never written. --drivers adds every DIR/*.drv to WORK
# first (the loader's seeds are the driver files the build made). The run
# lasts VN_FUZZ_SECONDS (60 by default).
set -eu
fuzzer=$1
work=$2
shift 2
mkdir -p "$work"
if [ "${1:-}" = --drivers ]; then
  cp "$2"/*.drv "$work"/
  shift 2
fi
exec "$fuzzer" -max_total_time="${VN_FUZZ_SECONDS:-60}" -timeout=5 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work" "$@"
