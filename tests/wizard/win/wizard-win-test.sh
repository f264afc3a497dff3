#!/usr/bin/env bash
# wizard-win-test.sh SEALDEX.exe LINUX-SEALDEX DPI [WINE]: runs the Windows
# wizard under wine on a virtual screen of its own at DPI dots per inch and
# drives it as a person would, with xdotool's keys and clicks: Enter on the
# first page, the Alt letters of the two Select buttons and the file dialogs
# they open (names typed), a click on Next, the password typed and Enter, a
# click on Next, Enter on the Last Step (which opened on Create and so must
# not lock), Alt+C, then Escape. Checks the window's size for the DPI, that
# Enter did not lock, that Create locked a page which the Linux build
# verifies against the backup, that the backup holds the original, and that
# Escape ended the program with exit code 0. With SEALDEX_SHOTS set to a
# folder, a screenshot of each page goes there (wizard-DPI-PAGE.png).
set -euo pipefail

if [ -z "${WIZARD_TEST_SCREEN:-}" ]; then
  export WIZARD_TEST_SCREEN=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

exe=$1
linux=$2
dpi=$3
wine=${4:-wine}
dir=$(dirname "$exe")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix of its own for each resolution, which is a setting of the prefix:
# the tests of two resolutions may run at once.
export WINEPREFIX=$dir/tests/wine-prefix-wizard-$dpi
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$dpi dpi]: $*" >&2
  # What the screen showed, for whoever looks into the failure.
  [ -n "${SEALDEX_SHOTS:-}" ] && import -window root "$SEALDEX_SHOTS/wizard-$dpi-failed.png"
  exit 1
}

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
scaled() { echo $((($1 * dpi + 48) / 96)); }

shot() {
  [ -n "${SEALDEX_SHOTS:-}" ] || return 0
  mkdir -p "$SEALDEX_SHOTS"
  sleep 0.5
  import -window root "$SEALDEX_SHOTS/wizard-$dpi-$1.png"
}

# The window named $1 (an extended regular expression), waited for (at most
# $2 seconds, 60 by default) and given the keyboard: there is no window
# manager to give it.
find_window() {
  local window
  window=$(timeout "${2:-60}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1) || true
  [ -n "$window" ] && xdotool windowfocus --sync "$window" 2>/dev/null
  sleep 0.5
  echo "$window"
}

# Waits until no window named $1 shows; false after 20 seconds.
gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}

# Keys to the focused window, as the keyboard sends them.
keys() {
  xdotool key --delay 80 "$@"
  sleep 0.5
}

# A click at the form's point (x, y), in its design pixels at 96 dpi.
click() {
  xdotool mousemove --window "$form" "$(scaled "$1")" "$(scaled "$2")" click 1
  sleep 0.7
}

# The resolution the wizard finds: the desktop's and the fonts' setting.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
"$wine" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wineserver -w 2>/dev/null || true

mkdir -p "$work/site" "$work/backups"
page=$work/site/page.html
backup=$work/backups/page.html
password='correct horse battery staple'
printf '<html><body><h1>Gr\xc3\xbc\xc3\x9fe</h1><p>The page to lock.</p></body></html>\n' >"$page"
cp "$page" "$work/original.html"

"$wine" "$exe" >"$work/out" 2>"$work/err" &
pid=$!
# A fresh wine prefix takes a while on its first start.
form=$(find_window "^Orvane Sealdex [0-9]" 300)
[ -n "$form" ] || fail "no wizard window; stderr: $(cat "$work/err")"
sleep 1

# The client area of 485 by 291 pixels at 96 dpi, scaled by the resolution.
eval "$(xdotool getwindowgeometry --shell "$form")"
want_w=$(scaled 485)
want_h=$(scaled 291)
[ $((WIDTH - want_w)) -ge -2 ] && [ $((WIDTH - want_w)) -le 2 ] &&
  [ $((HEIGHT - want_h)) -ge -2 ] && [ $((HEIGHT - want_h)) -le 2 ] ||
  fail "window ${WIDTH}x$HEIGHT, not ${want_w}x$want_h"
shot 0

# Welcome: Enter is Next.
keys Return
# Step One: Alt+S opens the page's dialog, Alt+E the backup's.
keys alt+s
dialog=$(find_window "^Open$")
[ -n "$dialog" ] || fail "Alt+S opened no open dialog"
xdotool type --delay 30 "$(winpath "$page")"
keys Return
gone "^Open$" || fail "the open dialog stayed open"
xdotool windowfocus --sync "$form"
keys alt+e
dialog=$(find_window "^Save As$")
[ -n "$dialog" ] || fail "Alt+E opened no save dialog"
keys ctrl+a
xdotool type --delay 30 "$(winpath "$backup")"
keys Return
gone "^Save As$" || fail "the save dialog stayed open"
xdotool windowfocus --sync "$form"
shot 1
click 361 272  # Next

# Step Two: the password field has the focus; Enter goes on.
xdotool type --delay 30 "$password"
sleep 0.5
shot 2
keys Return

# Step Three: the strong template is selected; a click on Next.
shot 3
click 361 272

# The Last Step opened on Create, which the user did not choose: Enter
# presses Next, which is disabled here, and nothing is locked.
keys Return
sleep 2
cmp -s "$page" "$work/original.html" || fail "Enter on the Last Step locked the page"
[ -e "$backup" ] && fail "Enter on the Last Step wrote the backup"
keys alt+c
for _ in $(seq 120); do
  ! cmp -s "$page" "$work/original.html" && [ -e "$backup" ] && break
  sleep 0.5
done
sleep 2
cmp -s "$page" "$work/original.html" && fail "Create locked nothing; stderr: $(cat "$work/err")"
shot 4

keys Escape
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "Escape did not end the wizard"
set +e
wait "$pid"
code=$?
set -e
pid=
[ "$code" = 0 ] || fail "exit code $code"

cmp -s "$backup" "$work/original.html" || fail "the backup is not the original"
"$linux" --verify "$page" "$backup" "$password" || fail "the Linux build does not verify the locked page"
echo "wizard at $dpi dpi: five pages driven, page locked and verified"
