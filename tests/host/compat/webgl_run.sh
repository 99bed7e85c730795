#!/usr/bin/env bash
# Runs the show's fragment program in headless Chromium's WebGL2 on
# SwiftShader (the CPU Vulkan device under ANGLE), through page.html.
#   webgl_run.sh COMPAT-TOOL SOURCE noise OUT.png
#       the noise pass, RGBA
#   webgl_run.sh COMPAT-TOOL SOURCE frame TIME MASKS.png SCENE.png PICTURE.png
#       the frame at TIME with the glyph coverage of MASKS.png (intro-render
#       frame --pass masks): the scene pass (RGBA) and the final picture (RGB)
#   webgl_run.sh COMPAT-TOOL SOURCE sine IN.f32 OUT.f32
#       exactSine of each little-endian float of IN.f32 (sin where the
#       program has no exactSine), the results as little-endian floats;
#       prints the call as "function: exactSine(x, false)"
# SOURCE is the show's program (build/linux/intro.frag) for noise and frame,
# and the generated C++ of its functions (shader_functions.cpp) for sine;
# shader/translate.sh makes it GLSL ES 3.00. Prints the WebGL renderer, version and
# GLSL version. Exits 77 with the reason when Chromium is missing or its
# WebGL2 does not run on SwiftShader, 1 when the page failed, 2 for
# arguments refused.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-}
source=${2:-}
mode=${3:-}
shift 3 2>/dev/null || { echo "usage: webgl_run.sh COMPAT-TOOL SOURCE MODE ARGS ..." >&2; exit 2; }
case "$mode $#" in
  "noise 1" | "frame 4" | "sine 2") ;;
  *) echo "webgl_run.sh: '$mode' with $# arguments: noise OUT | frame TIME MASKS SCENE PICTURE | sine IN OUT" >&2
     exit 2 ;;
esac

browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "SKIP: no chromium (Debian package chromium)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/page.html" "$work/page.html"
"$here/../../../shader/translate.sh" "$source" "$work/program.frag" || exit 1
{
  printf 'window.job = {\n  mode: "%s",\n  program: "%s",\n' "$mode" "$(base64 -w0 "$work/program.frag")"
  case $mode in
    frame)
      "$tool" to-raw "$2" "$work/masks.rgba" || exit 1
      printf '  time: %s,\n  masks: "%s",\n' "$1" "$(base64 -w0 "$work/masks.rgba")" ;;
    sine)
      # The sine the hash uses: exactSine through its usual path, whichever
      # of its two forms the program has, or the platform's sin.
      sine='sin(x)'
      if grep -Eq 'float exactSine\(float [A-Za-z_]+, *bool' "$work/program.frag"; then
        sine='exactSine(x, false)'
      elif grep -q 'float exactSine(' "$work/program.frag"; then
        sine='exactSine(x)'
      fi
      printf '  sine: "%s",\n  args: "%s",\n' "$sine" "$(base64 -w0 "$1")" ;;
  esac
  printf '};\n'
} >"$work/input.js" || exit 1

# Its own profile, so that runs side by side do not share one; no sandbox,
# which refuses to start as root; no GPU watchdog, which would take a long
# draw on a busy machine for a hung GPU.
timeout 300 "$browser" --headless=new --no-sandbox --user-data-dir="$work/profile" \
  --use-angle=swiftshader --enable-unsafe-swiftshader --disable-gpu-watchdog \
  --dump-dom "file://$work/page.html" >"$work/dom" 2>"$work/browser.err"
status=$?
sed -e 's/.*<pre id="result">//' -e 's/<\/pre>.*//' "$work/dom" >"$work/result"
field() { sed -n "s/^$1: //p" "$work/result"; }

[ $status -ne 124 ] || { echo "FAIL: Chromium did not finish the page in 300 s"; exit 1; }
renderer=$(field renderer)
if [ -z "$renderer" ]; then
  echo "SKIP: Chromium (exit status $status) gave no WebGL2 renderer: $(field status)" \
       "$(grep -v dbus "$work/browser.err" | tail -n 3)"
  exit 77
fi
echo "WebGL renderer: $renderer"
echo "WebGL version: $(field version); GLSL: $(field glsl)"
case $renderer in
  *SwiftShader*) ;;
  *) echo "SKIP: the WebGL renderer is not SwiftShader"; exit 77 ;;
esac
result=$(field status)
[ "$result" = done ] || { echo "FAIL: the page $result"; exit 1; }

case $mode in
  noise)
    field noise | base64 -d >"$work/noise.rgba" && "$tool" from-raw "$work/noise.rgba" 800 600 "$1" ;;
  frame)
    field scene | base64 -d >"$work/scene.rgba" && "$tool" from-raw "$work/scene.rgba" 800 600 "$3" &&
      field picture | base64 -d >"$work/picture.rgba" && "$tool" from-raw "$work/picture.rgba" 800 600 "$4" rgb ;;
  sine)
    echo "function: $sine"
    field sines | base64 -d >"$2" ;;
esac || { echo "FAIL: the page's result cannot be written"; exit 1; }
