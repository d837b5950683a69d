#!/bin/sh
# A failed run of a patch under Wine shows the error dialog as a real window: collapsed at first,
# "Show Details" (Alt+S) grows it to show the log, "Hide Details" (Alt+H) brings it back to the
# same height, Esc closes it, and the run ends with exit status 1 and its log beside the patch.
# Screenshots of both states are kept in SHOTS.
#
#   ErrorDialogWindow.sh HOST_RXA STAGER_EXE KREG_EXE WINE_RUN KEY_PEM SHOTS
#
# KEY_PEM is the build's private key (empty in a build with the maker's public key: skipped).
# Run through OnAScreen.sh, which sets DISPLAY and KILN_WINEPREFIX (a prefix of the windows'
# own). The patch's script extracts a file that its archive does not carry; the registry values
# the stager reads name a game directory on the prefix's C: drive.
set -eu
rxa=$1
stager=$2
kreg=$3
wine_run=$4
key=$5
shots=$6
: "${DISPLAY:?run this through OnAScreen.sh}" "${KILN_WINEPREFIX:?run this through OnAScreen.sh}"
if [ -z "$key" ]; then
  echo "ErrorDialogWindow: skipped: a build with the maker's public key has no private key"
  exit 77
fi

caption='Quenlin Stager v2.23'
archives='HKLM\Software\Quenlin Entertainment\Archives'
base="$KILN_WINEPREFIX/drive_c/kiln-error-dialog"
runner=

fail() {
  echo "ErrorDialogWindow: $*" >&2
  exit 1
}
finish() {
  if [ -n "$runner" ]; then kill "$runner" 2>/dev/null || true; fi
  "$wine_run" "$kreg" delete "$archives" VorgathInstall >/dev/null 2>&1 || true
  "$wine_run" "$kreg" delete "$archives" VorgathCD >/dev/null 2>&1 || true
}
trap finish EXIT

rm -rf "$base"
mkdir -p "$base/game" "$base/cd" "$base/patch" "$base/src" "$shots"
printf 'Extract missing.dat\r\n' >"$base/src/stager.lst"
"$rxa" build -o "$base/patch/patch.exe" --stub "$stager" --sign "$key" \
  "$base/src/stager.lst=stager.lst" >/dev/null || fail "rxa could not build the patch"
"$wine_run" "$kreg" set "$archives" VorgathInstall sz 'C:\kiln-error-dialog\game' >/dev/null ||
  fail "kreg could not set VorgathInstall"
"$wine_run" "$kreg" set "$archives" VorgathCD sz 'C:\kiln-error-dialog\cd\' >/dev/null ||
  fail "kreg could not set VorgathCD"

# The run, in the background; its exit status lands in a file once it ends.
(
  status=0
  "$wine_run" "$base/patch/patch.exe" >"$base/run.out" 2>"$base/run.err" || status=$?
  echo "$status" >"$base/run.status"
) &
runner=$!

# The window, by its caption; a new prefix's first program takes a while.
window=
waited=0
while [ -z "$window" ]; do
  window=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1) || true
  [ -z "$window" ] || break
  [ ! -f "$base/run.status" ] ||
    fail "the run ended ($(cat "$base/run.status")) without a window: $(cat "$base/run.err")"
  [ $waited -lt 1200 ] || fail "no window named '$caption' in 120 s"
  sleep 0.1
  waited=$((waited + 1))
done
[ "$(xdotool getwindowname "$window")" = "$caption" ] || fail "the window's caption differs"

height() {
  xdotool getwindowgeometry --shell "$window" | sed -n 's/^HEIGHT=//p'
}
width() {
  xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p'
}
# Presses keys (a mnemonic, as the user would) until the window's height is no longer from,
# trying again now and then: the first key may come before the dialog takes keys. A key that
# finds its button hidden does nothing, so a second press cannot undo the first.
press_until_resized() {
  keys=$1
  from=$2
  tries=0
  while [ $tries -lt 5 ]; do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key "$keys"
    waited=0
    while [ $waited -lt 30 ]; do
      now=$(height)
      [ "$now" = "$from" ] || return 0
      sleep 0.1
      waited=$((waited + 1))
    done
    tries=$((tries + 1))
  done
  fail "$keys did not resize the dialog from its height $from"
}

sleep 0.5  # let the window paint before the picture is taken
collapsed=$(height)
collapsed_width=$(width)
import -window "$window" "$shots/error-dialog-collapsed.png" || fail "no screenshot collapsed"

press_until_resized alt+s "$collapsed"
sleep 0.3  # the log box paints after the move
expanded=$(height)
[ "$expanded" -gt "$collapsed" ] ||
  fail "Show Details made the dialog $expanded pixels high, from $collapsed"
[ "$(width)" = "$collapsed_width" ] || fail "Show Details changed the dialog's width"
import -window "$window" "$shots/error-dialog-expanded.png" || fail "no screenshot expanded"

press_until_resized alt+h "$expanded"
again=$(height)
[ "$again" = "$collapsed" ] ||
  fail "Hide Details made the dialog $again pixels high, not $collapsed as it opened"

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Escape
waited=0
while [ ! -f "$base/run.status" ]; do
  [ $waited -lt 300 ] || fail "Esc did not end the run in 30 s"
  sleep 0.1
  waited=$((waited + 1))
done
wait "$runner" || true
runner=
[ "$(cat "$base/run.status")" = 1 ] ||
  fail "the run ended with $(cat "$base/run.status"), not 1: $(cat "$base/run.err")"
# The dialog was shown, so the explanation for a run without a screen was not written.
! grep -q 'The log of this run' "$base/run.err" ||
  fail "the run wrote its explanation: $(cat "$base/run.err")"
[ -f "$base/patch/stager.log" ] || fail "the run wrote no stager.log beside the patch"
grep -q "^ERROR: unable to load file 'missing.dat' from patch archive" "$base/patch/stager.log" ||
  fail "the log does not name the missing file: $(cat "$base/patch/stager.log")"
echo "ErrorDialogWindow: $collapsed pixels high collapsed, $expanded expanded; pictures in $shots"
