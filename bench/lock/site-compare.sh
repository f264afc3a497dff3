#!/usr/bin/env bash
# The site lock of two builds of sealdex, run in turns on fresh copies of one
# site (1,000 pages of 20 KiB in 20 folders) so that both meet the same load
# and the same file system; prints the medians of wall and CPU seconds.
#
#   bash bench/lock/site-compare.sh BEFORE/sealdex AFTER/sealdex [ROUNDS]
#
# Each round locks a copy as it is ("fresh") and a copy from whose folders
# 3,000 older pages were just removed ("after removal"): ext4 without a
# journal passes over every inode freed in the last minutes each time it
# makes a file, so the second shows what a lock costs right after old pages
# were deleted (how much depends on where the file system put them).
# Nothing else should run meanwhile; ROUNDS defaults to 5. Needs about
# 300 MB of disk per round under $TMPDIR.
set -euo pipefail
before=$(realpath "$1") after=$(realpath "$2") rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for ((page = 0; page < 1000; page++)); do
  folder="$work/source/section-$((page / 50))"
  mkdir -p "$folder"
  { echo "<!DOCTYPE html><html><body><pre>"; head -c 15000 /dev/urandom | base64; } | head -c 20480 > "$folder/page-$((page % 50)).html"
done

TIMEFORMAT='%R %U %S'
run() {  # run BINARY KIND NAME: its wall, user and system seconds
  local bin=$1 kind=$2 copy="$work/run-$3"
  cp -r "$work/source" "$copy"
  if [ "$kind" = removal ]; then
    # Three older copies of every page, in the page's own folder, removed.
    local folder
    for folder in "$copy"/*/; do
      for old in 1 2 3; do mkdir "$folder/old-$old" && cp "$folder"/*.html "$folder/old-$old/"; done
    done
    sync
    rm -rf "$copy"/*/old-*
  fi
  sync
  local t
  t=$( { time "$bin" --site "Plain Password" "$copy" "$copy.backups" "bench password" >/dev/null 2>&1; } 2>&1 )
  echo "$t"
}

declare -A rows
# The two builds take turns at going first: each removal weighs on the runs
# of the next minutes, so the second of a pair would always meet more.
for ((r = 0; r < rounds; r++)); do
  order="before after"
  if ((r % 2)); then order="after before"; fi
  for kind in fresh removal; do
    for which in $order; do
      rows[$which-$kind]+="$(run "${!which}" $kind $r-$kind-$which)"$'\n'
    done
  done
done

printf '%-14s %-7s %9s %9s\n' "" "build" "wall s" "cpu s"
for kind in fresh removal; do
  for which in before after; do
    printf '%s' "${rows[$which-$kind]}" | awk -v kind="$kind" -v which="$which" '
      NF == 3 { n++; wall[n] = $1; cpu[n] = $2 + $3 }
      function median(a, n,   i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      END { printf "%-14s %-7s %9.3f %9.3f\n", (kind == "fresh" ? "fresh" : "after removal"), which, median(wall, n), median(cpu, n) }'
  done
done
