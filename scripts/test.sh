#!/usr/bin/env bash
# Builds and runs every test: the C++ tests in a normal build and again with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the templates' Node
# and browser tests against the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== C++ tests"
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j2

echo "== C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DSEALDEX_SANITIZE=ON -DSEALDEX_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2

if [ -f package.json ]; then
  echo "== Template tests (Node, headless Chromium and Firefox)"
  npm ci --no-audit --no-fund
  SEALDEX_BUILD_DIR="$PWD/build" npm test
fi
