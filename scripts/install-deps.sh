#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking quorlix needs.
# Does nothing when all of them are present; runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git time
  # libraries
  libboost-context1.81-dev libboost-stacktrace1.81-dev libssl-dev zlib1g-dev libbrotli-dev libzstd-dev
  libre2-dev libsimdjson-dev libroaring-dev libcctz-dev libcurl4-openssl-dev liburing-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev openssl nginx wrk wabt linux-perf nghttp2-client
  python3 python3-cryptography
  # the release program's function order (scripts/link-order.sh)
  valgrind
  # format, layer and naming checks
  clang-format clang-tidy
  # the DSL compiler module (wasm32); lld-16 also links the release programs
  clang-16 lld-16 wasi-libc libc++-16-dev-wasm32 libc++abi-16-dev-wasm32 libclang-rt-16-dev-wasm32
  # the fuzz build (libFuzzer and the sanitizer runtimes of clang-16)
  libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
