#!/usr/bin/env bash
# Frames drawn on another renderer against the golden summaries, within
# that renderer's filtering precision: the largest difference of the
# 20x20-block means, of the scene pass and of the final picture, at most
# LIMIT levels. The summaries' exact crops are left out (golden_test's
# strict comparison, compat_golden_* and compat_frames_*, holds them):
# they keep single pixels, where the renderers that filter the 8-bit noise
# texture in floats differ from llvmpipe by more than its 2 levels.
#   blocks_test.sh zink|webgl LIMIT INTRO-RENDER COMPAT-TOOL GOLDEN-TEST PROGRAM.frag TIME ...
# Prints the largest block differences per time, scene/final; exits 0 when
# every one is within LIMIT, 1 when not, 77 with the reason when the
# renderer is not there (renderer_env.sh, webgl_run.sh).
set -u
here=$(cd "$(dirname "$0")" && pwd)
renderer=$1 limit=$2 render=$3 tool=$4 golden=$5 program=$6
shift 6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The driver is confirmed once (the glyph coverage for WebGL2 comes from
# llvmpipe); the frames are then drawn in its environment.
driver=$renderer
[ "$renderer" = webgl ] && driver=llvmpipe
"$here/renderer_env.sh" "$driver" "$render" true || exit $?
mapfile -t vars < <("$here/renderer_env.sh" "$driver" "$render")
failed=()
for time in "$@"; do
  rm -f "$work"/*.png
  if [ "$renderer" = webgl ]; then
    env "${vars[@]}" "$render" frame --time "$time" --pass masks --out "$work/masks.png" \
      >/dev/null || { echo "FAIL: the glyph coverage at $time s"; exit 1; }
    "$here/webgl_run.sh" "$tool" "$program" frame "$time" "$work/masks.png" "$work/scene.png" "$work/picture.png" \
      >"$work/log" 2>&1
  else
    env "${vars[@]}" "$render" frame --time "$time" --pass scene --out "$work/scene.png" >"$work/log" 2>&1 &&
      env "${vars[@]}" "$render" frame --time "$time" --out "$work/picture.png" >>"$work/log" 2>&1
  fi
  status=$?
  if [ $status -ne 0 ]; then
    grep -v '^error: XDG_RUNTIME_DIR' "$work/log"
    exit $status
  fi
  "$golden" --compare "$time" "$work/scene.png" "$work/picture.png" >"$work/compare"
  [ $? -le 1 ] || { cat "$work/compare"; echo "FAIL: the frames at $time s cannot be compared"; exit 1; }
  largest() { sed -n "s/^$1, block means: .*largest difference \([0-9]*\).*/\1/p" "$work/compare"; }
  scene=$(largest 'scene pass') final=$(largest 'final picture')
  [ -n "$scene" ] && [ -n "$final" ] || { cat "$work/compare"; echo "FAIL: no block differences at $time s"; exit 1; }
  echo "at $time s: largest block difference, scene/final, $scene/$final (at most $limit)"
  [ "$scene" -le "$limit" ] && [ "$final" -le "$limit" ] || failed+=("$time")
done
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: block means beyond $limit levels at ${failed[*]} s"; exit 1; }
