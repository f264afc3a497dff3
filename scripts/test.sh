#!/usr/bin/env bash
# Builds and runs every test: the C++ tests in a normal build and again with
# AddressSanitizer and UndefinedBehaviorSanitizer (both built with warnings as
# errors), a minute of fuzzing for every fuzz target, then the templates' Node
# and browser tests against the normal build, and last the Windows build
# (cross-compiled) with its tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== C++ tests"
bash scripts/build.sh build -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ctest --test-dir build --output-on-failure -j2

echo "== C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DSEALDEX_SANITIZE=ON -DSEALDEX_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2

echo "== Fuzzing: 60 seconds for each fuzz target"
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
for target in build-fuzz/*_fuzz; do
  name=$(basename "$target")
  # New inputs go to the target's own corpus; fuzz/seeds is only read. A
  # crash, leak or timeout ends the run with an error and leaves the input
  # in build-fuzz/.
  mkdir -p "build-fuzz/corpus/$name"
  "$target" -max_total_time=60 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/$name-" "build-fuzz/corpus/$name" fuzz/seeds
done

if [ -f package.json ]; then
  echo "== Template tests (Node, headless Chromium and Firefox)"
  npm ci --no-audit --no-fund
  SEALDEX_BUILD_DIR="$PWD/build" npm test
fi

echo "== The Windows build, its tests under wine"
bash scripts/test-windows.sh
