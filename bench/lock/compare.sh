#!/usr/bin/env bash
# Lock time and peak memory of two builds of bench_lock, run in turns on the
# same machine so that both meet the same load; prints the medians.
#
#   bash bench/lock/compare.sh BEFORE/bench/bench_lock AFTER/bench/bench_lock [ROUNDS] [SIZES...]
#
# ROUNDS defaults to 7, SIZES (MiB) to "16 128".
set -euo pipefail
before=$1 after=$2 rounds=${3:-7}
shift 2; shift || true
sizes=${*:-16 128}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 0; r < rounds; r++)); do
  for mib in $sizes; do
    for which in before after; do
      bin=${!which}
      "$bin" --benchmark_filter="BM_LockPage/MiB:$mib/" --benchmark_min_time=0.01 \
             --benchmark_format=csv 2>/dev/null | grep '^"BM_LockPage' >> "$out/$which-$mib.csv"
    done
  done
done
python3 - "$out" $sizes <<'PY'
import csv, statistics, sys
out, sizes = sys.argv[1], sys.argv[2:]
print(f"{'MiB':>5} {'before ms':>10} {'after ms':>10} {'change':>8} {'before peak':>12} {'after peak':>11} {'limit':>7}")
for mib in sizes:
    rows = {}
    for which in ("before", "after"):
        with open(f"{out}/{which}-{mib}.csv") as f:
            r = list(csv.reader(f))
        # name,iterations,real_time,cpu_time,time_unit,...,page_MiB,peak_MiB
        rows[which] = (statistics.median(float(x[2]) for x in r), max(float(x[-1]) for x in r))
    b, a = rows["before"], rows["after"]
    print(f"{mib:>5} {b[0]:>10.1f} {a[0]:>10.1f} {100 * (a[0] / b[0] - 1):>+7.1f}% {b[1]:>11.1f}M {a[1]:>10.1f}M {2 * int(mib) + 32:>6}M")
PY
