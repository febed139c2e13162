#!/usr/bin/env bash
# Runs clang-tidy's identifier-naming check (the rule in .clang-tidy) over the C++ sources
# changed since the merge base with main (or since REV), or over all of them; fails on any
# finding.
#
#   scripts/check-naming.sh [--all | --since REV] [BUILD_DIR]
#
# BUILD_DIR (default build/lint) holds the compile database; the script configures it (no
# build) each time, made with one entry per source (-DQX_UNITY=OFF: a unity build's database
# lists its batches, not the sources). A changed source the database does not list
# fails the check rather than going unchecked. Only the naming findings count: clang-tidy 14
# cannot parse some of GCC 12's library (std::source_location), which it reports as errors
# while it still checks the names.
# A changed header is checked through the sources that are compiled, so list its .cpp beside
# it in a change; the names of a header the change leaves alone count only with --all.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

all=0
since=
if [ "${1:-}" = "--all" ]; then
  all=1
  shift
elif [ "${1:-}" = "--since" ]; then
  since=$2
  shift 2
fi
build=${1:-build/lint}

# Configured each time, so that the database lists the sources of now (a few seconds).
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_UNITY=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

tree='(platform|framework|main|domain|loader|runner)'
src="^$tree/.*\\.cpp\$"
if [ $all -eq 1 ]; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard | grep -E "$src" || true)
  headers="^$PWD/$tree/"
else
  base=${since:-$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)}
  changed() {
    git diff --name-only --diff-filter=d "$base" -- "$1"
    git ls-files --others --exclude-standard -- "$1"
  }
  mapfile -t files < <(changed '*.cpp' | grep -E "$src" | sort -u || true)
  # The names of a header count when the change touches that header.
  headers=$(changed '*.h' | grep -E "^$tree/" | sort -u | sed 's/[.]/[.]/g' | paste -sd'|' || true)
  headers=${headers:+^$PWD/($headers)\$}
  headers=${headers:-^\$}
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-naming: no changed sources"
  exit 0
fi

# Only files the database lists can be checked; any other is named and fails the check.
listed=$(sed -n 's|^ *"file": "'"$PWD"'/\(.*\)",*$|\1|p' "$build/compile_commands.json")
mapfile -t unlisted < <(printf '%s\n' "${files[@]}" | grep -Fxvf <(printf '%s\n' "$listed") || true)
if [ ${#unlisted[@]} -gt 0 ]; then
  printf '%s\n' "${unlisted[@]}"
  echo "check-naming: not in $build/compile_commands.json, so not checked: reconfigure $build" \
    "(-DQX_UNITY=OFF) or remove it to have it made" >&2
  exit 1
fi

out=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 8 -P 4 clang-tidy -p "$build" --quiet --checks='-*,readability-identifier-naming' \
    --header-filter="$headers" 2>/dev/null |
  grep -A2 'warning:.*\[readability-identifier-naming\]' || true)
if [ -n "$out" ]; then
  echo "$out"
  echo "check-naming: names break the rule in .clang-tidy (DESIGN.md, Style)" >&2
  exit 1
fi
echo "check-naming: ${#files[@]} file(s) follow the naming rule"
