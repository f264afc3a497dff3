#!/usr/bin/env bash
# crash-probe-test.sh PROBE.exe [WINE]: runs crash_probe (Windows build)
# under wine in each way it fails and checks what the fatal report leaves:
# exit code 1, the line on standard error that says where the report went,
# exactly one log entry with the exception's class and, where our code
# failed, our routine with its source line; and the error dialog that the
# reporter shows, answered with xdotool: Escape leaves it open, "Continue
# execution" (reached with Tab from "Send bugreport...") ends it.
set -euo pipefail

# A virtual screen of our own, so that the dialog shows wherever this runs.
if [ -z "${CRASH_PROBE_SCREEN:-}" ]; then
  export CRASH_PROBE_SCREEN=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

probe=$1
wine=${2:-wine}
dir=$(dirname "$probe")
log=$dir/crash_probe.ERR
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$dir/wine-prefix}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL [$mode]: $*" >&2
  failures=$((failures + 1))
}

# The reporter's dialog: wait for it, check that Escape leaves it open, end it.
answer_dialog() {
  local window
  window=$(timeout 60 xdotool search --sync --name "^Application error$" 2>/dev/null | head -1) ||
    true
  if [ -z "$window" ]; then
    fail "no error dialog"
    return
  fi
  xdotool key --window "$window" Escape 2>/dev/null
  sleep 1
  xdotool search --name "^Application error$" >/dev/null 2>&1 || fail "Escape closed the dialog"
  xdotool key --window "$window" Tab 2>/dev/null
  sleep 0.3
  xdotool key --window "$window" space 2>/dev/null
  for _ in $(seq 50); do
    xdotool search --name "^Application error$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  fail "the dialog did not end on Continue execution"
}

# mode, the exception's class, whether our routine's line must be named.
cases="escape ERegistryException line
fault EAccessViolation line
foreign EAccessViolation routine
overflow EStackOverflow routine
threads EAccessViolation routine
abort Exception routine"

while read -r mode class check; do
  rm -f "$log"
  set +e
  "$wine" "$probe" "$mode" >"$work/out" 2>"$work/err"
  code=$?
  set -e
  # The C runtime writes its text-mode line ends as CR LF.
  read -r _ routine line < <(tr -d '\r' <"$work/out") || true
  [ "$code" = 1 ] || fail "exit code $code, not 1"
  grep -q "went on" "$work/out" && fail "the program went on"
  grep -q "has been logged to" "$work/err" || fail "standard error: $(cat "$work/err")"
  if [ ! -f "$log" ]; then
    fail "no log"
  else
    entries=$(grep -c "^Exception: " "$log" || true)
    [ "$entries" = 1 ] || fail "$entries log entries"
    grep -q "^Exception: $class"$'\r'"\$" "$log" || fail "no entry of class $class"
    if [ "$check" = line ]; then
      grep -Eq "CrashProbeWin\.cc \( *$line\) CrashProbeWin\.$routine\(\)" "$log" ||
        fail "$routine and line $line not named"
    else
      grep -q "CrashProbeWin\.$routine" "$log" || fail "$routine not named"
    fi
  fi
  answer_dialog
  [ "$failures" = 0 ] && echo "ok [$mode] $class, $routine"
done <<<"$cases"

# Without a reporter the crashed process writes a short entry itself: the
# class, the message and the addresses.
mode="escape without reporter"
rm -f "$log"
set +e
SEALDEX_TEST_REPORTER_FAILS=1 "$wine" "$probe" escape >"$work/out" 2>"$work/err"
code=$?
set -e
[ "$code" = 1 ] || fail "exit code $code, not 1"
grep -q "a short report was logged" "$work/err" || fail "standard error: $(cat "$work/err")"
grep -q "^(the report could not be completed)" "$log" || fail "no short entry"
grep -q "^Exception: ERegistryException" "$log" || fail "the short entry has no class"
grep -q "^Invalid data type for ''" "$log" || fail "the short entry has no message"
[ "$(grep -Ec '^[0-9A-F]{16} [0-9A-F]{8} \.' "$log")" -ge 2 ] || fail "the short entry has no addresses"
[ "$failures" = 0 ] && echo "ok [$mode]"

if [ "$failures" != 0 ]; then
  echo "--- last log:" >&2
  cat "$log" >&2 || true
  exit 1
fi
