#!/usr/bin/env bash
# The Windows backend's music clock under Wine when its wave-out device
# stops answering (waveclock.cpp): it holds and goes on, never falls back.
#   wine_waveclock.sh WINE WINESERVER PREFIX WAVECLOCK
set -u
here=$(dirname "$0")
. "$here/wine_common.sh"
wine_setup "$1" "$2" "$3"
exe=$4
work=$(mktemp -d)
trap 'wine_stop; rm -rf "$work"' EXIT
# A sound device that plays into nothing, at the real-time rate.
export ALSA_CONFIG_PATH=$work/asound.conf
echo 'pcm.!default { type null }' >"$ALSA_CONFIG_PATH"
unset DISPLAY WAYLAND_DISPLAY

timeout $((120 * wait_scale)) "$wine" "$exe" "$wait_scale" >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/out"
[ $status -eq 0 ] && exit 0
echo "FAIL: $exe exited with $status"
grep -v '^ALSA' "$work/err" | tail -n 10 | sed 's/^/  /'
exit 1
