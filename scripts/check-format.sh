#!/bin/sh
# The tree's layout check: every C and C++ source and header that git tracks
# must be as clang-format (the repository's .clang-format) lays it out.
# Prints the files that are not and fails; `clang-format -i FILE` mends one.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
format=${CLANG_FORMAT:-clang-format}
unformatted=$(git ls-files '*.c' '*.cpp' '*.h' | while read -r file; do
  if ! "$format" --dry-run -Werror "$file" >/dev/null 2>&1; then echo "$file"; fi
done)
if [ -n "$unformatted" ]; then
  echo "check-format: these files are not laid out as .clang-format says:" >&2
  echo "$unformatted" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-format: every source is formatted"
