#!/usr/bin/env bash
# A damaged release refuses to run: each copy that damage (damage.cpp)
# makes of the packed release (a field of the packer's record spoilt, or one
# bit of the compressed stream flipped) must end under Wine at once with
# status 3, never crash, hang or start the show.
#   wine_damage.sh WINE WINESERVER PREFIX INTRO DAMAGE
# Runs without a display: a show that did start would end with status 1
# (no window), and a crash has no dialog to wait on.
set -u
here=$(dirname "$0")
. "$here/wine_common.sh"
wine_setup "$1" "$2" "$3"
intro=$4 damage=$5
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap 'wine_stop; rm -rf "$work"' EXIT

"$damage" "$intro" "$work" >"$work/list" || { echo "FAIL: damage could not make the copies"; exit 1; }
# The undamaged release, for the contrast: it starts the show, which ends
# with status 1 for want of a display.
echo "intact the release as built" >>"$work/list"
cp "$intro" "$work/intact.exe"

failed=0 count=0
start=$SECONDS
while read -r name what; do
  count=$((count + 1))
  begin=$SECONDS
  timeout $((30 * wait_scale)) "$wine" "$work/$name.exe" >"$work/out" 2>&1
  status=$?
  took=$((SECONDS - begin))
  expected=3
  [ "$name" = intact ] && expected=1
  problem=
  if [ $status -eq 124 ]; then
    problem="still running after $((30 * wait_scale)) s"
  elif [ $status -ne $expected ]; then
    problem="status $status, not $expected"
  elif grep -qiE 'unhandled|page fault|exception' "$work/out"; then
    problem="a fault: $(grep -iE 'unhandled|page fault|exception' "$work/out" | head -n 1)"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $name ($what): $problem"
    grep -v '^ALSA' "$work/out" | head -n 5 | sed 's/^/  /'
    failed=$((failed + 1))
  else
    echo "ok: $name ($what): status $status in $took s"
  fi
done <"$work/list"
echo "$count copies in $((SECONDS - start)) s, $failed failed"
[ $failed -eq 0 ]
