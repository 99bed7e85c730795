#!/usr/bin/env bash
# The swap interval the Windows backend asks for, under Wine in a virtual X
# server with Mesa (swapinterval.cpp); exit status 77 (skipped) where the
# driver offers no swap control.
#   wine_swapinterval.sh WINE WINESERVER PREFIX SWAPINTERVAL
set -u
here=$(dirname "$0")
. "$here/wine_common.sh"
. "$here/../lib/xserver.sh"
wine_setup "$1" "$2" "$3"
exe=$4
work=$(mktemp -d)
xvfb_pid=
trap 'wine_stop; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
xvfb_start "$work" || { echo "FAIL: Xvfb did not start"; exit 1; }

timeout $((120 * wait_scale)) "$wine" "$exe" >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/out"
case $status in
  0 | 77) exit $status ;;
esac
echo "FAIL: $exe exited with $status"
tail -n 10 "$work/err" | sed 's/^/  /'
exit 1
