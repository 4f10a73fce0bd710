#!/bin/sh
# Refuses a driver file that the loader could not run as built: one with an
# uninitialised-data section (the loader gives it no memory) or with an
# import (the loader resolves none).
objdump=$1
file=$2
fail() { echo "check_driver: $file: $*" >&2; rm -f "$file"; exit 1; }
headers=$("$objdump" -h "$file") || fail "not a readable PE file"
if echo "$headers" | awk '{print $2}' | grep -qx '\.bss'; then
  fail "has a .bss section; keep every static object in initialised data"
fi
private=$("$objdump" -p "$file") || fail "not a readable PE file"
if echo "$private" | grep -q 'DLL Name:'; then
  fail "imports from another DLL; a driver gets every service through HostServices"
fi
echo "$private" | grep -q 'InitDriver_' || fail "does not export InitDriver_"
exit 0
