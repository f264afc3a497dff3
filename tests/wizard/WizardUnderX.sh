#!/usr/bin/env bash
# The wizard on a real X server (Xvfb), driven by real keys and clicks
# (xdotool) as a person drives it, with the real file dialogs and message
# boxes. One case per promise the wizard keeps: a second Create never costs
# the original, no page is locked for nobody, a password is never a preset,
# the result is shown, the backup's place is warned about, the templates say
# what they protect against, the keyboard reaches everything, a browser that
# does not start is reported, the command line fails loudly, and the
# desktop entry and Leavenote are sound.
#
#   bash tests/wizard/WizardUnderX.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
sealdex=$build/sealdex
# In the sanitizer build, leaks of the desktop's libraries are not ours.
export LSAN_OPTIONS="suppressions=$source_dir/tests/wizard/lsan-desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work=$(mktemp -d)
xvfb_pid=
wizard_pid=

cleanup() {
  [ -n "$wizard_pid" ] && kill "$wizard_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "${WIZARD_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# A screen of its own, at 96 dots per inch, whatever number is free.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
export QT_QPA_PLATFORM=xcb
unset QT_FONT_DPI QT_SCALE_FACTOR WAYLAND_DISPLAY

failures=0
current=
fail() {
  echo "FAIL [$current] $*"
  failures=$((failures + 1))
}
check() {  # check EXPECTATION COMMAND...
  local what=$1
  shift
  "$@" || fail "expected $what"
}

page_text='<html><body><p>The page'"'"'s own words.</p></body></html>'

# Starts the wizard in folder $1 (PATH as given in $2, the usual one when
# empty) and waits for its window.
start_wizard() {
  local dir=$1 path=${2:-$PATH}
  (cd "$dir" && PATH=$path exec "$sealdex" >"$work/wizard.log" 2>&1) &
  wizard_pid=$!
  win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Orvane Sealdex' | head -1)
  [ -n "$win" ] || { fail "no wizard window"; return 1; }
  xdotool windowfocus --sync "$win"
  sleep 0.5
}
stop_wizard() {
  [ -n "$wizard_pid" ] && kill "$wizard_pid" 2>/dev/null
  wait "$wizard_pid" 2>/dev/null
  wizard_pid=
}
keys() {  # keys KEY... (each pressed and released, with time to act)
  xdotool key --delay 120 "$@"
  sleep 0.4
}
type_text() {
  xdotool type --delay 30 "$1"
  sleep 0.3
}
# Clicks the wizard at a point of its 96-dpi layout.
click() {
  xdotool mousemove --window "$win" "$1" "$2" click 1
  sleep 0.4
}
# The window titled exactly $1, waited for up to five seconds.
window_named() {
  local w=
  for _ in $(seq 50); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
no_window_named() {
  sleep 1
  [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]
}
# Answers the open or save dialog with the path typed into its name field.
choose_file() {
  local dialog
  dialog=$(window_named "$1")
  [ -n "$dialog" ] || { fail "no $1 dialog"; return 1; }
  xdotool windowfocus --sync "$dialog"
  sleep 0.8
  keys ctrl+a BackSpace
  type_text "$2"
  keys Return
  xdotool windowfocus --sync "$win"
  sleep 0.3
}
# Presses Return in the message box titled $1; fails when there is none.
answer_box() {
  local box
  box=$(window_named "$1")
  [ -n "$box" ] || { fail "no \"$1\" box"; return 1; }
  xdotool windowfocus --sync "$box"
  sleep 0.3
  keys Return
  xdotool windowfocus --sync "$win"
}
# True when the rectangle (x y w h of the 96-dpi layout) of the wizard
# shows anything but a plain background: a text is there.
shows_something() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${3}x${4}+$((X + $1))+$((Y + $2))" "$work/crop.png" 2>/dev/null
  local spread
  spread=$(convert "$work/crop.png" -format '%[fx:standard_deviation]' info:)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.01) }'
}
not() { ! "$@"; }
# Waits up to 20 seconds (a strong lock takes a second or two) for COMMAND.
wait_until() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}
same_file() { cmp -s "$1" "$2"; }
is_locked() { grep -q '//Page Begin' "$1" && ! same_file "$1" "$2"; }
opens_with() { "$sealdex" --verify "$1" "$2" "$3" >/dev/null 2>&1; }

# On Step One with a page chosen: Enter to Step One, Space on Select (the
# page's first control has the focus), the path typed into the dialog.
choose_page() {
  keys Return
  keys space
  choose_file Open "$1"
}

case_second_create_never_costs_the_original() {
  local site=$work/c1 && mkdir -p "$site" && printf '%s\n' "$page_text" >"$site/page.html"
  cp "$site/page.html" "$work/c1-original.html"
  start_wizard "$site" || return
  choose_page "$site/page.html"
  keys Return                       # Step Two, the focus in the password
  type_text "a long enough password"
  keys Return Return alt+c          # Step Three, Last Step, Create
  check "the page to be locked" wait_until is_locked "$site/page.html" "$work/c1-original.html"
  check "the backup to hold the original" same_file "$site/page_original.html" "$work/c1-original.html"
  # Typed as Step Two opened: the focus was in the password field.
  check "the page to open with the password typed" \
    opens_with "$site/page.html" "$site/page_original.html" "a long enough password"
  cp "$site/page.html" "$work/c1-locked.html"
  keys alt+c                        # Create again: disabled, nothing happens
  check "a second Create to do nothing" no_window_named Question
  click 428 156                     # and the mouse on it
  check "a click on the spent Create to do nothing" no_window_named Question
  # Another password: Create runs, and the lock refuses the locked page.
  keys alt+p alt+p alt+w ctrl+a
  type_text "another long password"
  keys alt+n alt+n alt+c
  answer_box Error                  # "... is locked already ..."
  answer_box Error                  # "Locked page was not created"
  check "the locked page to stay as it was" same_file "$site/page.html" "$work/c1-locked.html"
  check "the backup to keep the original" same_file "$site/page_original.html" "$work/c1-original.html"
  stop_wizard
  # An existing backup: the question's default is No, so Enter keeps it.
  printf 'older backup\n' >"$site/page_original.html"
  printf '%s\n' "$page_text" >"$site/page.html"
  start_wizard "$site" || return
  choose_page "$site/page.html"
  keys Return
  type_text "a long enough password"
  keys Return Return alt+c
  answer_box Question
  answer_box Error
  check "Enter to keep the backup" grep -q 'older backup' "$site/page_original.html"
  check "the page to stay unlocked" same_file "$site/page.html" "$work/c1-original.html"
  stop_wizard
}

case_no_page_is_locked_for_nobody() {
  local site=$work/c2 && mkdir -p "$site" && printf '%s\n' "$page_text" >"$site/page.html"
  start_wizard "$site" || return
  choose_page "$site/page.html"
  keys Return alt+o alt+a alt+w     # source hide, back to a password, its field
  type_text "my own password 42"
  keys Return Return alt+c
  wait_until is_locked "$site/page.html" "$site/page_original.html"
  check "the page to open with the password typed" \
    opens_with "$site/page.html" "$site/page_original.html" "my own password 42"
  stop_wizard
}

case_the_preset_is_no_password() {
  local site=$work/c3 && mkdir -p "$site" && printf '%s\n' "$page_text" >"$site/page.html"
  cp "$site/page.html" "$work/c3-original.html"
  start_wizard "$site" || return
  choose_page "$site/page.html"
  keys Return Return Return alt+c   # Next, Next, Next, Create, nothing typed
  answer_box Error                  # the empty password
  answer_box Error                  # "Locked page was not created"
  check "no page locked with the preset" same_file "$site/page.html" "$work/c3-original.html"
  stop_wizard
}

case_the_last_step_says_what_was_done() {
  local site=$work/c4 stubs=$work/c4-bin && mkdir -p "$site" "$stubs"
  printf 'plain words\n' >"$site/notes.txt"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> %q\n' "$work/c4-opened" >"$stubs/xdg-open"
  chmod +x "$stubs/xdg-open"
  start_wizard "$site" "$stubs:$PATH" || return
  choose_page "$site/notes.txt"
  keys Return
  type_text "a long enough password"
  keys Return Return
  check "no result before the lock" not shows_something 176 140 200 100
  keys alt+c
  check "the result after the lock" wait_until shows_something 176 140 200 100
  keys alt+s                        # Show: the page under its new name
  sleep 1
  check "Show to open the page under its new name" grep -qx "$site/notes.txt.html" "$work/c4-opened"
  stop_wizard
}

case_a_backup_beside_the_page_is_warned_about() {
  local site=$work/c5 && mkdir -p "$site/public" "$site/keep" && printf '%s\n' "$page_text" >"$site/public/page.html"
  start_wizard "$site" || return
  choose_page "$site/public/page.html"
  check "a warning for the backup beside the page" shows_something 176 208 304 36
  keys alt+e
  choose_file "Save As" "$site/keep/page.html"
  check "no warning for a backup elsewhere" not shows_something 176 208 304 36
  stop_wizard
}

case_templates_say_what_they_protect_against() {
  local site=$work/c6 && mkdir -p "$site" && printf '%s\n' "$page_text" >"$site/page.html"
  start_wizard "$site" || return
  choose_page "$site/page.html"
  keys Return
  type_text "short"
  check "a hint for a short password" shows_something 176 176 304 17
  type_text " but long now"
  check "no hint for a long password" not shows_something 176 176 304 17
  keys Return
  check "a description of the template" shows_something 176 160 304 36
  keys Return alt+c                 # the default template is the strong one
  wait_until is_locked "$site/page.html" "$site/page_original.html"
  check "the strong template as the default" grep -q 'sealdex-format" content="strong' "$site/page.html"
  stop_wizard
}

case_the_keyboard_reaches_everything() {
  local site=$work/c7 && mkdir -p "$site"
  start_wizard "$site" || return
  keys Return Return                # on Step Two, the focus in the password
  keys Escape                       # Escape does what Exit does
  local ended=no
  for _ in $(seq 30); do kill -0 "$wizard_pid" 2>/dev/null || { ended=yes; break; }; sleep 0.1; done
  check "Escape to end the wizard" test "$ended" = yes
  wait "$wizard_pid" 2>/dev/null
  check "the wizard to end with 0" test $? -eq 0
  wizard_pid=
}

case_a_browser_that_does_not_start_is_reported() {
  local site=$work/c8 stubs=$work/c8-bin && mkdir -p "$site" "$stubs"
  printf '#!/bin/sh\nexit 3\n' >"$stubs/xdg-open" && chmod +x "$stubs/xdg-open"
  start_wizard "$site" "$stubs" || return   # nothing else on PATH
  keys alt+h
  answer_box Error
  stop_wizard
}

case_the_command_line_fails_loudly() {
  local site=$work/c9 && mkdir -p "$site" && printf '%s\n' "$page_text" >"$site/page.html"
  local out code
  for args in "a b c" "Plain-Password page.html backup.html pw extra" "-h" "--unknown"; do
    # shellcheck disable=SC2086
    out=$("$sealdex" $args 2>/dev/null); code=$?
    check "'$args' to exit 2" test "$code" -eq 2
    check "'$args' to print nothing on standard output" test -z "$out"
  done
  out=$("$sealdex" --version); code=$?
  check "--version to print the version" test "$code-$out" = "0-Orvane Sealdex $(sed -n 's/^project(sealdex VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
  out=$(cd "$site" && "$sealdex" "No Such" page.html backup.html pw 2>&1)
  check "a wrong template name to list the installed ones" grep -q '"Strong Password"' <<<"$out"
}

case_the_desktop_entry_and_leavenote_are_sound() {
  sed -e "s|@SEALDEX_EXEC@|$sealdex|; s|@SEALDEX_TRYEXEC@|$sealdex|" "$source_dir/dist/sealdex.desktop.in" \
    >"$work/sealdex.desktop"
  local out
  out=$(desktop-file-validate "$work/sealdex.desktop" 2>&1)
  check "desktop-file-validate to pass: $out" test $? -eq 0 -a -z "$out"
  for args in "--help" "" "feedback.html"; do
    # shellcheck disable=SC2086
    "$build/leavenote" $args >/dev/null 2>&1
    check "leavenote '$args' to exit 2" test $? -eq 2
    check "leavenote '$args' not to ask" no_window_named Uninstall
  done
}

cases=(
  case_second_create_never_costs_the_original
  case_no_page_is_locked_for_nobody
  case_the_preset_is_no_password
  case_the_last_step_says_what_was_done
  case_a_backup_beside_the_page_is_warned_about
  case_templates_say_what_they_protect_against
  case_the_keyboard_reaches_everything
  case_a_browser_that_does_not_start_is_reported
  case_the_command_line_fails_loudly
  case_the_desktop_entry_and_leavenote_are_sound
)
# WIZARD_CASES picks the cases whose names hold it (all when unset).
for c in "${cases[@]}"; do
  [[ -n "${WIZARD_CASES:-}" && "$c" != *"$WIZARD_CASES"* ]] && continue
  current=${c#case_}
  before=$failures
  $c
  stop_wizard
  [ "$failures" -eq "$before" ] && echo "ok   [$current]"
done
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
