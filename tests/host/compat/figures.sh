#!/usr/bin/env bash
# Prints how far each renderer's picture is from llvmpipe's: the noise pass's
# pixels that differ, and per golden time the largest difference of the
# block means from the golden summary (scene pass / final picture), with a *
# where any part of the summary, crops included, is beyond the tolerance.
# The summaries are those of llvmpipe's picture of the program as built
# (golden_test writes them into a folder of the script's own), or with
# COMMITTED=1 the committed ones in tests/host/golden.
#   figures.sh BUILD-DIR [RENDERER ...]
# RENDERER: llvmpipe, zink, softpipe, or a browser's WebGL2 (webgl_run.sh):
# webgl (Chromium on SwiftShader), angle-gl (Chromium, ANGLE on llvmpipe's
# OpenGL), firefox (Firefox ESR on llvmpipe); all six by default. softpipe
# takes about two minutes a frame, so it draws only the times in
# SOFTPIPE_TIMES (default 20); the others draw all fifteen golden times.
# A renderer that is not there gets "-".
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
renderers=("$@")
[ ${#renderers[@]} -gt 0 ] || renderers=(llvmpipe zink softpipe webgl angle-gl firefox)
render=$build/intro-render tool=$build/compat-tool golden=$build/golden_test program=$build/intro.frag
times=(2 10 20 25 35 50 66 73 100 140.3 145 150 152 160 163)
softpipeTimes=(${SOFTPIPE_TIMES:-20})
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The browser whose WebGL2 a renderer name stands for (webgl_run.sh's
# INTRO_WEBGL), empty for Mesa's drivers.
browser() {
  case $1 in
    webgl) echo swiftshader ;;
    angle-gl | firefox) echo "$1" ;;
  esac
}

# The scene pass and the picture at a time on a renderer, into $work.
draw() {
  local renderer=$1 time=$2
  rm -f "$work"/scene.png "$work"/picture.png "$work"/masks.png
  if [ -n "$(browser "$renderer")" ]; then
    "$here/renderer_env.sh" llvmpipe "$render" "$render" frame --time "$time" --pass masks --out "$work/masks.png" --force &&
      INTRO_WEBGL=$(browser "$renderer") \
      "$here/webgl_run.sh" "$tool" "$program" frame "$time" "$work/masks.png" "$work/scene.png" "$work/picture.png"
  else
    "$here/renderer_env.sh" "$renderer" "$render" "$render" frame --time "$time" --pass scene --out "$work/scene.png" --force &&
      "$here/renderer_env.sh" "$renderer" "$render" "$render" frame --time "$time" --out "$work/picture.png" --force
  fi
}

# "scene/final" largest block-mean differences, * when a part is beyond.
cell() {
  local out
  out=$("$golden" --compare "$1" "$work/scene.png" "$work/picture.png")
  local status=$?
  [ $status -le 1 ] || { echo "?"; return; }
  local scene final
  scene=$(sed -n 's/^scene pass, block means: .*largest difference \([0-9]*\).*/\1/p' <<<"$out")
  final=$(sed -n 's/^final picture, block means: .*largest difference \([0-9]*\).*/\1/p' <<<"$out")
  echo "$scene/$final$([ $status -eq 1 ] && echo '*')"
}

"$here/renderer_env.sh" llvmpipe "$render" "$render" frame --time 1 --pass noise --out "$work/llvmpipe-noise.png" --force \
  >/dev/null || { echo "figures.sh: no llvmpipe" >&2; exit 1; }
if [ "${COMMITTED:-0}" = 1 ]; then
  echo "against the committed summaries" >&2
else
  mkdir "$work/golden"
  export INTRO_GOLDEN_DIR=$work/golden
  INTRO_GOLDEN_REFRESH=1 "$here/renderer_env.sh" llvmpipe "$render" "$golden" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; echo "figures.sh: no summaries of llvmpipe's picture" >&2; exit 1; }
  echo "against the summaries of llvmpipe's picture of $program" >&2
fi
declare -A noise frames
for renderer in "${renderers[@]}"; do
  echo "drawing on $renderer ..." >&2
  if [ -n "$(browser "$renderer")" ]; then
    INTRO_WEBGL=$(browser "$renderer") "$here/webgl_run.sh" "$tool" "$program" noise "$work/noise.png" >"$work/log" 2>&1
  else
    "$here/renderer_env.sh" "$renderer" "$render" "$render" frame --time 1 --pass noise --out "$work/noise.png" --force \
      >"$work/log" 2>&1
  fi
  if [ $? -ne 0 ]; then
    sed 's/^/  /' "$work/log" >&2
    noise[$renderer]="-"
    continue
  fi
  noise[$renderer]=$("$tool" diff "$work/llvmpipe-noise.png" "$work/noise.png" |
                     sed -E 's/^([0-9]+) of [0-9]+ pixels differ \(([0-9.]+) %\).*/\1 (\2 %)/')
  list=("${times[@]}")
  [ "$renderer" = softpipe ] && list=("${softpipeTimes[@]}")
  for time in "${list[@]}"; do
    if draw "$renderer" "$time" >"$work/log" 2>&1; then
      frames[$renderer,$time]=$(cell "$time")
    else
      sed 's/^/  /' "$work/log" >&2
      frames[$renderer,$time]="-"
    fi
  done
done

echo "| | $(printf '%s | ' "${renderers[@]}")"
echo "|---$(printf '|---%.0s' "${renderers[@]}")|"
echo "| noise pass: pixels unlike llvmpipe's | $(for r in "${renderers[@]}"; do printf '%s | ' "${noise[$r]}"; done)"
for time in "${times[@]}"; do
  echo "| $time s: largest block difference, scene/final | $(for r in "${renderers[@]}"; do
    printf '%s | ' "${frames[$r,$time]:-}"; done)"
done
