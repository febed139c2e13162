#!/usr/bin/env bash
# Fails when a package includes a package of a higher layer, when a listed package is not a
# folder with its CMakeLists.txt, or when the README's package map does not list the layers as
# they are.
#
# The layer order is QX_ALL_PACKAGES in the top CMakeLists.txt: a package may include itself
# and the packages listed before it, never one listed after it. A file belongs to the longest
# listed folder that holds it. Tests and benchmarks beside the code (*_test.cpp, *_bench.cpp,
# and *_test_support.h/.cpp, helpers that only test targets compile) and the folders tests/,
# bench/ and fuzz/ may include anything; compiler/ is built on its own and is not checked.
#
# The package map in README.md (the block between the "package map: begin" and "package map:
# end" markers) has one line per QX_ALL_PACKAGES entry, in the same order: the package, then
# what it holds. Lines that start with "#" (a group's title), with a blank (a line continued)
# or with the code fence are not package lines.
#
#   scripts/check-layers.sh        (from anywhere inside the repository)
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

packages=$(sed -n '/^set(QX_ALL_PACKAGES/,/^)/{/^set(/d;/^)/d;s/^[[:space:]]*//;/^$/d;p}' CMakeLists.txt)
if [ -z "$packages" ]; then
  echo "check-layers: no QX_ALL_PACKAGES list in CMakeLists.txt" >&2
  exit 2
fi

status=0
for package in $packages; do
  if [ ! -f "$package/CMakeLists.txt" ]; then
    echo "CMakeLists.txt: QX_ALL_PACKAGES lists $package, which is no folder with a CMakeLists.txt" >&2
    status=1
  fi
done
git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' '*.cc' '*.hpp' |
  grep -Ev '(^|/)(tests|bench|fuzz|compiler)/|_test\.cpp$|_bench\.cpp$|_test_support\.(h|cpp)$' |
  xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+/' |
  awk -v packages="$packages" '
    BEGIN {
      n = split(packages, list, "\n")
      for (i = 1; i <= n; i++) rank[list[i]] = i
    }
    # The listed package that holds path: its longest listed folder, or "".
    function package_of(path,    dir) {
      dir = path
      while (sub(/\/[^\/]*$/, "", dir)) {
        if (dir in rank) return dir
      }
      return ""
    }
    {
      split($0, parts, ":")
      file = parts[1]
      line = parts[2]
      included = $0
      sub(/^[^"]*"/, "", included)
      sub(/".*$/, "", included)
      own = package_of(file)
      other = package_of(included)
      if (own == "" || other == "" || own == other) next
      if (rank[other] > rank[own]) {
        printf "%s:%s: %s (package %s) includes %s of the higher layer %s\n", \
          file, line, file, own, included, other
        bad++
      }
    }
    END {
      if (bad) {
        printf "check-layers: %d include(s) climb the layer order (QX_ALL_PACKAGES in CMakeLists.txt)\n", bad
        exit 1
      }
    }' || status=1

mapped=$(awk '/^<!-- package map: begin/ { on = 1; next } /^<!-- package map: end/ { on = 0 }
              on && !/^(#|```|[[:space:]]|$)/ { print $1 }' README.md)
if [ -z "$mapped" ]; then
  echo "check-layers: README.md has no package map (the \"<!-- package map: begin\" block)" >&2
  exit 1
fi
awk -v packages="$packages" -v mapped="$mapped" '
  BEGIN {
    n = split(packages, list, "\n")
    m = split(mapped, map, "\n")
    for (i = 1; i <= n; i++) listed[list[i]] = 1
    for (i = 1; i <= m; i++) shown[map[i]] = 1
    for (i = 1; i <= n; i++) {
      if (!(list[i] in shown)) {
        printf "README.md: the package map has no line for %s: add one %s, as in QX_ALL_PACKAGES\n", \
          list[i], (i > 1 ? "after " list[i - 1] : "at the top")
        bad++
      }
    }
    for (i = 1; i <= m; i++) {
      if (!(map[i] in listed)) {
        printf "README.md: the package map lists %s, which QX_ALL_PACKAGES does not hold\n", map[i]
        bad++
      }
    }
    if (!bad && m != n) {
      for (i = 1; i <= m; i++) {
        if (seen[map[i]]++) printf "README.md: the package map lists %s twice\n", map[i]
      }
      bad++
    }
    if (!bad) {
      for (i = 1; i <= n; i++) {
        if (list[i] != map[i]) {
          printf "README.md: the package map has %s where QX_ALL_PACKAGES has %s: list them in its order\n", \
            map[i], list[i]
          bad++
          break
        }
      }
    }
    if (bad) {
      print "check-layers: README.md'"'"'s package map differs from QX_ALL_PACKAGES in CMakeLists.txt"
      exit 1
    }
  }' >&2 || status=1
exit $status
