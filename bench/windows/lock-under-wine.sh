#!/usr/bin/env bash
# The lock of one page by the Windows build under wine against the Linux build,
# on this machine in one run: each round locks a fresh copy of the same page
# with both programs in turn (so both meet the same load), for the "Plain
# Password" (XOR) and "Strong Password" templates, and prints the median
# wall time and throughput: of the whole program (sealdex, sealdex.exe), and
# of the lock alone inside the process (lock_timer, lock_timer.exe, built
# beside them from bench/windows/LockTimer.cc). The start of sealdex.exe
# --help under wine is measured alike: the part of each Windows run that is
# wine's own start-up, not the lock.
#
#   bash bench/windows/lock-under-wine.sh [ROUNDS] [MiB]
#
# ROUNDS defaults to 7, the page to 16 MiB. Needs build/ (scripts/build.sh)
# and build-windows/ (scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-7} mib=${2:-16} root=$PWD
linux=$PWD/build/sealdex windows=$PWD/build-windows/sealdex.exe
linux_timer=$PWD/build/bench/lock_timer windows_timer=$PWD/build-windows/bench/lock_timer.exe
[ -x "$linux" ] || { echo "build/sealdex is missing: bash scripts/build.sh" >&2; exit 1; }
[ -f "$windows" ] || { echo "build-windows/sealdex.exe is missing: bash scripts/build-windows.sh" >&2; exit 1; }
[ -x "$linux_timer" ] && [ -f "$windows_timer" ] ||
  { echo "lock_timer is missing: cmake --build build --target lock_timer; bash scripts/build-windows.sh" >&2; exit 1; }

work=$(mktemp -d)
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/sealdex-wine-XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work" "$WINEPREFIX"' EXIT
# The prefix is set up in the background after wineboot returns: wait for
# that, then keep one wine server for every run, as a Windows session has
# its system running, and start the program once before the timing.
wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p 600 >/dev/null 2>&1 || true
wine "$windows" --help >/dev/null

# A page of text lines with multibyte characters, $mib MiB.
python3 - "$work/page.html" "$mib" <<'PY'
import sys
line = "<p>Grüße aus Köln — 世界 — the quick brown fox jumps over the lazy dog 0123456789</p>\n".encode()
size = int(sys.argv[2]) << 20
with open(sys.argv[1], "wb") as f:
    f.write((line * (size // len(line) + 1))[:size])
PY

now() { date +%s%N; }
seconds() { printf '%d.%09d' $(( ($2 - $1) / 1000000000 )) $(( ($2 - $1) % 1000000000 )); }
# One timed lock: program, template; prints seconds.
lock_once() {
  local dir=$work/run; rm -rf "$dir"; mkdir "$dir"; cp "$work/page.html" "$dir/page.html"
  local start end
  if [ "$1" = windows ]; then
    start=$(now); (cd "$dir" && wine "$windows" "$2" page.html backup.html 'bench password 12') >/dev/null; end=$(now)
  else
    start=$(now); (cd "$dir" && "$linux" "$2" page.html backup.html 'bench password 12') >/dev/null; end=$(now)
  fi
  seconds "$start" "$end"
}

results=$work/results
for ((r = 0; r < rounds; r++)); do
  for template in "Plain Password" "Strong Password"; do
    for which in linux windows; do
      echo "$which|$template|$(lock_once $which "$template")" >> "$results"
    done
    (cd "$work" && "$linux_timer" "$root/build" "$template" page.html 1 | sed "s/^/linux, lock alone|$template|/") >> "$results"
    (cd "$work" && wine "$windows_timer" "Z:$root/build-windows" "$template" page.html 1 | tr -d '\r' |
      sed "s/^/windows, lock alone|$template|/") >> "$results"
  done
  start=$(now); wine "$windows" --help >/dev/null; end=$(now)
  echo "wine start|--help|$(seconds "$start" "$end")" >> "$results"
done

python3 - "$results" "$mib" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    which, template, seconds = line.strip().split("|")
    rows.setdefault((template, which), []).append(float(seconds))
mib = int(sys.argv[2])
print(f"Lock of a {mib} MiB page, median of {len(next(iter(rows.values())))} rounds")
print(f"{'template':<16} {'build':<20} {'wall s':>8} {'MiB/s':>8}")
for (template, which), times in sorted(rows.items()):
    m = statistics.median(times)
    rate = f"{mib / m:8.1f}" if template != "--help" else f"{'':>8}"
    print(f"{template:<16} {which:<20} {m:8.3f} {rate}")
PY
