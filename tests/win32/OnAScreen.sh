#!/bin/sh
# Runs a command with a virtual X screen of its own (Xvfb on a free display number) and a Wine
# prefix whose desktop is that screen, for the tests of real windows under Wine.
#
#   OnAScreen.sh PREFIX COMMAND [ARGUMENT...]
#
# The command finds DISPLAY and KILN_WINEPREFIX (for cmake/wine-run) set. A prefix's desktop
# takes the display of the first program that shows a window in it and keeps it as long as the
# prefix's server runs: in the build's own prefix, where the other tests run without a display,
# no window could ever be made. So the windows get a prefix of their own (made on first use),
# its server is ended before the command (a server of an earlier run holds a screen that is
# gone) and after it, and the tests that share the prefix are serialized (CTest's RESOURCE_LOCK).
#
# Exit status: the command's, or 77 (the tests' SKIP_RETURN_CODE) when no screen can start.
set -eu
prefix=$1
shift

skip() {
  echo "OnAScreen: skipped: $*"
  exit 77
}
command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed"
command -v wineserver >/dev/null 2>&1 || skip "wineserver is not installed"

export KILN_WINEPREFIX="$prefix"
export WINEPREFIX="$prefix"
mkdir -p "$prefix"
work=$(mktemp -d "${TMPDIR:-/tmp}/kiln-screen.XXXXXX")
xvfb=
end_prefix() {
  # Only a prefix that has been made has a server to end.
  if [ -f "$prefix/system.reg" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
}
finish() {
  end_prefix
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes the display number it took once it listens.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb=$!
waited=0
while [ ! -s "$work/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null; then
    xvfb=
    skip "Xvfb did not start: $(tail -n 1 "$work/xvfb.log")"
  fi
  [ $waited -lt 200 ] || skip "Xvfb gave no display number in 20 s"
  sleep 0.1
  waited=$((waited + 1))
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
unset WAYLAND_DISPLAY

end_prefix
status=0
"$@" || status=$?
exit "$status"
