#!/usr/bin/env bash
# Builds the Windows programs and their tests (scripts/build-windows.sh, warnings
# as errors) and runs them under wine on this machine, in a fresh wine prefix
# that is removed afterwards, with an X server of its own (Xvfb) for the
# windows they show: the test programs of build-windows/ through CTest, then
# tests/windows/ in Node (batch locks checked by the Linux build in build/
# and opened in Chromium; Leavenote's question answered with xdotool).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-windows.sh build-windows -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
# The Linux build checks what the Windows build locked.
[ -x build/sealdex ] || bash scripts/build.sh build

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/sealdex-wine-XXXXXX")
export WINEPREFIX WINEDEBUG=-all
# No prompts to install wine's .NET and HTML engines into the fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

echo "Starting a wine prefix in $WINEPREFIX (its first start takes a while)"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  # A fresh prefix'\''s first start now and then fails on a loaded machine
  # (wineboot exits non-zero before any test ran); it is tried again from an
  # empty prefix, three times at most.
  for try in 1 2 3; do
    # The set-up goes on in the background after wineboot returns.
    if wineboot --init >/dev/null 2>&1 && wineserver -w; then break; fi
    if [ "$try" = 3 ]; then echo "wine would not start its prefix" >&2; exit 1; fi
    echo "wineboot failed (try $try of 3); starting from an empty prefix" >&2
    wineserver -k >/dev/null 2>&1 || true
    find "$WINEPREFIX" -mindepth 1 -delete
    sleep 2
  done
  ctest --test-dir build-windows --output-on-failure
  node --test tests/windows/
'
