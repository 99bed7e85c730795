#!/usr/bin/env bash
# Frames drawn by the show's program in a browser's WebGL2 (webgl_run.sh,
# the browser INTRO_WEBGL's) against the golden summaries, each within
# golden_test's tolerance, the exact crops included.
#   webgl_frames_test.sh INTRO-RENDER COMPAT-TOOL GOLDEN-TEST PROGRAM.frag TIME ...
# The glyph coverage of each frame comes from intro-render on llvmpipe. Prints
# golden_test's comparison at each time and a line of the largest
# differences, scene pass / final picture, of the block means and of the
# crops. Exits 0 when every frame matches its summary, 1 when one does not,
# 77 with the reason when the browser's WebGL2 is not there.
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
  # The renderer's strings once, with the first frame.
  if [ "$time" = "$1" ]; then
    "$here/webgl_run.sh" "$tool" "$program" frame "$time" "$work/masks.png" "$work/scene.png" "$work/picture.png"
  else
    "$here/webgl_run.sh" "$tool" "$program" frame "$time" "$work/masks.png" "$work/scene.png" "$work/picture.png" \
      >"$work/log"
  fi
  status=$?
  [ $status -eq 0 ] || { [ "$time" = "$1" ] || cat "$work/log"; exit $status; }
  echo "at $time s:"
  "$golden" --compare "$time" "$work/scene.png" "$work/picture.png" >"$work/compare"
  status=$?
  cat "$work/compare"
  [ $status -le 1 ] || { echo "FAIL: the frames at $time s cannot be compared"; exit 1; }
  [ $status -eq 0 ] || failed+=("$time")
  largest() { sed -n "s/^$1: .*largest difference \([0-9]*\).*/\1/p" "$work/compare"; }
  echo "at $time s: largest difference, scene/final: block means" \
       "$(largest 'scene pass, block means')/$(largest 'final picture, block means'), crops" \
       "$(largest 'scene pass, crops')/$(largest 'final picture, crops') (at most 2)"
  rm -f "$work"/*.png
done
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: the frames at ${failed[*]} s differ from their summaries"; exit 1; }
