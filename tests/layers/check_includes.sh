#!/bin/sh
# Compiles one-line sources the way a layer's sources are compiled and checks
# what they may include:
#   check_includes.sh SCRATCH COMPILER "FLAGS" "DIR;DIR..." +HEADER... -HEADER...
# +HEADER must compile; -HEADER must fail because the header is not found.
# The sources are written in SCRATCH, a folder holding no layer's folder, as a
# quoted include first searches the including file's own folder.
set -u
scratch=$1
compiler=$2
flags=$3
dirs=$4
shift 4
mkdir -p "$scratch"
includes=$(printf '%s' "$dirs" | tr ';' '\n' | sed -n 's/^./-I&/p' | tr '\n' ' ')
failed=0
for item in "$@"; do
  header=${item#?}
  source=$scratch/$(printf '%s' "$header" | tr '/.' '__').c
  printf '#include "%s"\n' "$header" >"$source"
  # shellcheck disable=SC2086 # the flags and include options are lists
  output=$($compiler $flags $includes -fsyntax-only "$source" 2>&1)
  status=$?
  case $item in
    +*)
      if [ $status -ne 0 ]; then
        echo "FAIL: $header should be visible, the compiler said:"
        echo "$output"
        failed=1
      else
        echo "ok: $header is visible"
      fi
      ;;
    -*)
      if [ $status -eq 0 ]; then
        echo "FAIL: $header should not be visible, but it compiled"
        failed=1
      elif ! printf '%s' "$output" | grep -q "$header: No such file or directory"; then
        echo "FAIL: $header failed for another reason than being out of sight:"
        echo "$output"
        failed=1
      else
        echo "ok: $header is refused"
      fi
      ;;
  esac
done
exit $failed
