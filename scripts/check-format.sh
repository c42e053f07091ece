#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it (.clang-format
# at the root). Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>"$report"; then
  echo "format: every tracked source is formatted"
else
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$report" | cut -d: -f1 | sort -u | sed 's/^/format: differs: /'
  exit 1
fi
