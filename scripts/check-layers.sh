#!/usr/bin/env bash
# Fails when a package includes a package of a higher layer.
#
# The layer order is QX_ALL_PACKAGES in the top CMakeLists.txt: a package may include itself
# and the packages listed before it, never one listed after it. A file belongs to the longest
# listed folder that holds it. Tests and benchmarks beside the code (*_test.cpp, *_bench.cpp,
# and *_test_support.h/.cpp, helpers that only test targets compile) and the folders tests/,
# bench/ and fuzz/ may include anything; compiler/ is built on its own and is not checked.
#
#   scripts/check-layers.sh        (from anywhere inside the repository)
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

packages=$(sed -n '/^set(QX_ALL_PACKAGES/,/^)/{/^set(/d;/^)/d;s/^[[:space:]]*//;/^$/d;p}' CMakeLists.txt)
if [ -z "$packages" ]; then
  echo "check-layers: no QX_ALL_PACKAGES list in CMakeLists.txt" >&2
  exit 2
fi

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
    }'
