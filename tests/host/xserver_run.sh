#!/usr/bin/env bash
# Runs a program in a private virtual X server of 1280x1024 and ends the
# server afterwards; the program's exit status is the script's.
#   xserver_run.sh PROGRAM [ARGS ...]
set -u
. "$(dirname "$0")/../lib/xserver.sh"
work=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
xvfb_start "$work" || { echo "FAIL: Xvfb did not start"; exit 1; }
"$@"
