#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format makes of it (with the
# repository's .clang-format), and prints the command that formats the files it names.
#
#   scripts/check-format.sh          every *.h / *.cpp git tracks or would track
#   scripts/check-format.sh FILE...  only these files
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp')
fi
[ ${#files[@]} -eq 0 ] && exit 0

# clang-format names each file it would change in an "error:" line; four at a time in batches.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 64 -P 4 clang-format --dry-run -Werror 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*-Wclang-format-violations.*$/\1/p' | sort -u)

if [ ${#bad[@]} -gt 0 ]; then
  printf 'check-format: not formatted: %s\n' "${bad[@]}" >&2
  echo "check-format: fix with: clang-format -i ${bad[*]}" >&2
  exit 1
fi
