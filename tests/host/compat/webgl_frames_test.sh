#!/usr/bin/env bash
# Frames drawn by the show's program in WebGL2 (webgl_run.sh) against the
# golden summaries, each within golden_test's tolerance.
#   webgl_frames_test.sh INTRO-RENDER COMPAT-TOOL GOLDEN-TEST PROGRAM.frag TIME ...
# The glyph coverage of each frame comes from intro-render on llvmpipe. Exits
# 0 when every frame matches its summary, 1 when one does not, 77 with the
# reason when Chromium's WebGL2 on SwiftShader is not there.
set -u
here=$(cd "$(dirname "$0")" && pwd)
render=$1 tool=$2 golden=$3 program=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for time in "$@"; do
  "$here/renderer_env.sh" llvmpipe "$render" "$render" frame --time "$time" --pass masks --out "$work/masks.png" \
    >/dev/null || { echo "FAIL: the glyph coverage at $time s"; exit 1; }
  "$here/webgl_run.sh" "$tool" "$program" frame "$time" "$work/masks.png" "$work/scene.png" "$work/picture.png"
  status=$?
  [ $status -eq 0 ] || exit $status
  echo "at $time s:"
  "$golden" --compare "$time" "$work/scene.png" "$work/picture.png" || failed+=("$time")
  rm -f "$work"/*.png
done
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: the frames at ${failed[*]} s differ from their summaries"; exit 1; }
