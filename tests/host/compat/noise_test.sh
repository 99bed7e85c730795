#!/usr/bin/env bash
# The noise pass on another renderer against llvmpipe's, byte for byte.
#   noise_test.sh zink|softpipe INTRO-RENDER COMPAT-TOOL
#   noise_test.sh webgl INTRO-RENDER COMPAT-TOOL PROGRAM.frag
# (webgl: the translated program in the WebGL2 of INTRO_WEBGL's browser,
# webgl_run.sh)
# Prints how many pixels differ; exits 0 when none does, 1 when some do, and
# 77 with the reason when the renderer is not there (renderer_env.sh,
# webgl_run.sh).
set -u
here=$(cd "$(dirname "$0")" && pwd)
renderer=$1 render=$2 tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/renderer_env.sh" llvmpipe "$render" "$render" frame --time 1 --pass noise --out "$work/llvmpipe.png"
status=$?
[ $status -eq 0 ] || { echo "FAIL: llvmpipe's noise pass (status $status)"; exit 1; }
if [ "$renderer" = webgl ]; then
  "$here/webgl_run.sh" "$tool" "$4" noise "$work/other.png"
else
  "$here/renderer_env.sh" "$renderer" "$render" "$render" frame --time 1 --pass noise --out "$work/other.png"
fi
status=$?
[ $status -eq 0 ] || exit $status
[ "$renderer" = webgl ] && renderer="webgl (${INTRO_WEBGL:-swiftshader})"
echo -n "noise pass on $renderer against llvmpipe: "
"$tool" diff "$work/llvmpipe.png" "$work/other.png"
