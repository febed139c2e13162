#!/usr/bin/env bash
# Runs clang-tidy's identifier-naming check (the rule in .clang-tidy) over the C++ sources
# changed since the merge base with main, or over all of them; fails on any finding.
#
#   scripts/check-naming.sh [--all] [BUILD_DIR]
#
# BUILD_DIR (default build) must hold compile_commands.json; the script configures it with
# CMAKE_EXPORT_COMPILE_COMMANDS when it does not. A changed header is checked through the
# sources that are compiled, so list its .cpp beside it in a change.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

all=0
if [ "${1:-}" = "--all" ]; then
  all=1
  shift
fi
build=${1:-build}

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

src='^(platform|framework|main|domain|loader|runner)/.*\.cpp$'
if [ $all -eq 1 ]; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard | grep -E "$src" || true)
else
  base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  mapfile -t files < <({
    git diff --name-only --diff-filter=d "$base" -- '*.cpp'
    git ls-files --others --exclude-standard -- '*.cpp'
  } | grep -E "$src" | sort -u || true)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-naming: no changed sources"
  exit 0
fi

# Only files the build compiles can be checked (a source of a package not yet configured is
# passed over).
mapfile -t files < <(printf '%s\n' "${files[@]}" |
  grep -Fxf <(sed -n 's|^ *"file": "'"$PWD"'/\(.*\)",*$|\1|p' "$build/compile_commands.json") ||
  true)
[ ${#files[@]} -eq 0 ] && exit 0

out=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 8 -P 4 clang-tidy -p "$build" --quiet --checks='-*,readability-identifier-naming' \
    --header-filter='^'"$PWD"'/(platform|framework|main|domain|loader|runner)/' 2>/dev/null |
  grep -A2 'warning:' || true)
if [ -n "$out" ]; then
  echo "$out"
  echo "check-naming: names break the rule in .clang-tidy (DESIGN.md, Style)" >&2
  exit 1
fi
echo "check-naming: ${#files[@]} file(s) follow the naming rule"
