#!/usr/bin/env bash
# Fails when a C++ file of the tree is not laid out as .clang-format says (clang-format -i
# on the files it names mends them).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
command -v clang-format >/dev/null || { echo "check_format: clang-format is missing" >&2; exit 1; }
bad=0
while IFS= read -r f; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' \
           'tools/*.h' 'bench/*.cpp' 'bench/*.h')
[ "$bad" = 0 ] && echo "format: every C++ file as .clang-format says"
exit $bad
