#!/usr/bin/env bash
# Runs the show's fragment program in a browser's WebGL2 through page.html,
# which page_server.mjs serves on a free port of 127.0.0.1 and to which the
# page posts its result.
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
# shader/translate.sh makes it GLSL ES 3.00.
#
# The WebGL2 implementation is INTRO_WEBGL's:
#   swiftshader  headless Chromium, ANGLE on SwiftShader (the CPU Vulkan
#                device); the default
#   angle-gl     Chromium in a private virtual X server, ANGLE on the
#                X server's OpenGL, Mesa's llvmpipe
#   firefox      Firefox ESR in a private virtual X server, on Mesa's
#                llvmpipe, in a fresh profile
# INTRO_WEBGL_FLOAT_LINEAR=0 has the page do without OES_texture_float_linear
# (the blur's column sums then sampled at the nearest texel).
#
# Prints the WebGL renderer (unmasked where the browser gives it, and the
# name every page sees), version and GLSL version. Exits 77 with the reason
# when the browser, Node or the X server is missing or the WebGL2 renderer is
# not the one asked for, 1 when the page failed, 2 for arguments refused.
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
webgl=${INTRO_WEBGL:-swiftshader}
# How long the page may take, and what its renderer string must name.
limit=300
case $webgl in
  swiftshader) browser=chromium package=chromium want='*SwiftShader*' ;;
  angle-gl) browser=chromium package=chromium want='ANGLE*llvmpipe*OpenGL*' ;;
  firefox) browser=firefox-esr package=firefox-esr want='llvmpipe*' ;;
  *) echo "webgl_run.sh: INTRO_WEBGL='$webgl': swiftshader, angle-gl or firefox" >&2; exit 2 ;;
esac
command -v "$browser" >/dev/null || { echo "SKIP: no $browser (Debian package $package)"; exit 77; }
command -v node >/dev/null || { echo "SKIP: no node to serve the page (Debian package nodejs)"; exit 77; }
if [ "$webgl" != swiftshader ]; then
  command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb for $browser's window (Debian package xvfb)"; exit 77; }
fi

work=$(mktemp -d)
server='' browser_pid='' xvfb_pid=''
# The browser leads a process group of its own: its helper processes end
# with it, and none writes into the profile while the folder is removed.
end() {
  [ -n "$browser_pid" ] && kill -KILL -- "-$browser_pid" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$browser_pid" ] && wait "$browser_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap end EXIT
mkdir "$work/site"
cp "$here/page.html" "$work/site/page.html"
"$here/../../../shader/translate.sh" "$source" "$work/program.frag" || exit 1
{
  printf 'window.job = {\n  mode: "%s",\n  program: "%s",\n' "$mode" "$(base64 -w0 "$work/program.frag")"
  [ "${INTRO_WEBGL_FLOAT_LINEAR:-1}" = 0 ] && printf '  floatLinear: false,\n'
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
} >"$work/site/input.js" || exit 1

node "$here/page_server.mjs" "$work/site" "$work/port" "$work/result" 2>"$work/server.err" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "FAIL: the page's server did not start: $(tail -n 3 "$work/server.err")"; exit 1; }
port=$(cat "$work/port")
url=http://127.0.0.1:$port/page.html
# Everything but the page goes through the page's server as a proxy, which
# refuses it: the browsers stay off the network whatever they would fetch.
proxy=127.0.0.1:$port

# Mesa's software rasteriser for the browsers on the X server's OpenGL, even
# where a GPU is present.
gl_vars=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe)
case $webgl in
  swiftshader)
    # Its own profile, so that runs side by side do not share one; no
    # sandbox, which refuses to start as root; no GPU watchdog, which would
    # take a long draw on a busy machine for a hung GPU.
    command=(chromium --headless=new --no-sandbox --user-data-dir="$work/profile"
             --use-angle=swiftshader --enable-unsafe-swiftshader --disable-gpu-watchdog
             --no-first-run --disable-background-networking --proxy-server="$proxy" "$url") ;;
  angle-gl)
    # A window on the X server, where ANGLE's OpenGL back end runs on GLX
    # (headless Chromium without a display has no OpenGL but SwiftShader);
    # llvmpipe is on Chromium's GPU block list, which is ignored.
    command=(env "${gl_vars[@]}" chromium --no-sandbox --user-data-dir="$work/profile" --ozone-platform=x11
             --use-gl=angle --use-angle=gl --ignore-gpu-blocklist --disable-gpu-watchdog
             --no-first-run --no-default-browser-check --disable-background-networking
             --disable-component-update --disable-sync --proxy-server="$proxy" "$url") ;;
  firefox)
    # A fresh profile: WebGL on whatever renderer, its real name given to
    # the page, no first-run or default-browser pages, no updates, reports or
    # lists fetched, no slow-script stop, the proxy above for everything.
    mkdir "$work/profile"
    cat >"$work/profile/user.js" <<EOF
user_pref("webgl.force-enabled", true);
user_pref("webgl.disabled", false);
user_pref("webgl.sanitize-unmasked-renderer", false);
user_pref("webgl.enable-debug-renderer-info", true);
user_pref("dom.max_script_run_time", 0);
user_pref("dom.max_chrome_script_run_time", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.startup.page", 0);
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", $port);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", $port);
user_pref("network.proxy.share_proxy_settings", true);
EOF
    command=(env "${gl_vars[@]}" MOZ_CRASHREPORTER_DISABLE=1 firefox-esr --no-remote --new-instance
             --profile "$work/profile" "$url") ;;
esac
if [ "$webgl" != swiftshader ]; then
  . "$here/../../lib/xserver.sh"
  xvfb_start "$work" || { echo "FAIL: Xvfb did not start"; exit 1; }
fi

# The browser in a session (and so a process group) of its own, until the
# page has posted its result.
setsid "${command[@]}" >"$work/browser.out" 2>"$work/browser.err" </dev/null &
browser_pid=$!
status=
for _ in $(seq $((limit * 10))); do
  [ -s "$work/result" ] && break
  if ! kill -0 "$browser_pid" 2>/dev/null; then
    wait "$browser_pid"
    status=$?
    break
  fi
  sleep 0.1
done
kill -KILL -- "-$browser_pid" 2>/dev/null
wait "$browser_pid" 2>/dev/null
browser_pid=
field() { sed -n "s/^$1: //p" "$work/result" 2>/dev/null; }
# What the browser said, without the messages it gives on every start here
# (no session bus, no sandbox, ...).
browser_said() {
  grep -v -i -e dbus -e 'sandbox' -e zygote "$work/browser.err" | tail -n 3
}

if [ ! -s "$work/result" ]; then
  if [ -z "$status" ]; then
    # How far the browser got: it never asked for the page, or loaded the
    # page but not its job, or both and posted nothing (the page's WebGL
    # work still under way or stuck).
    if ! grep -q 'served /page.html' "$work/server.err"; then
      stage='it never asked for the page'
    elif ! grep -q 'served /input.js' "$work/server.err"; then
      stage='it loaded the page but not its job (input.js)'
    else
      stage='it loaded the page and its job, and the page posted no result'
    fi
    echo "FAIL: $browser did not finish the page in $limit s: $stage"
    browser_said
    exit 1
  fi
  echo "SKIP: $browser ended (status $status) before the page gave a result: $(browser_said)"
  exit 77
fi
renderer=$(field renderer)
if [ -z "$renderer" ]; then
  echo "SKIP: $browser gave no WebGL2 renderer: $(field status)"
  exit 77
fi
echo "WebGL renderer ($webgl): $renderer; vendor: $(field vendor); as every page sees it: $(field 'masked renderer')"
echo "WebGL version: $(field version); GLSL: $(field glsl)"
# shellcheck disable=SC2053  # $want is a pattern
if [[ $renderer != $want ]]; then
  echo "SKIP: the WebGL renderer is not the one $webgl asks for ($want)"
  exit 77
fi
result=$(field status)
[ "$result" = done ] || { echo "FAIL: the page $result"; exit 1; }

case $mode in
  noise)
    field noise | base64 -d >"$work/noise.rgba" && "$tool" from-raw "$work/noise.rgba" 800 600 "$1" ;;
  frame)
    echo "float textures filtered: $(field 'float filtering')"
    field scene | base64 -d >"$work/scene.rgba" && "$tool" from-raw "$work/scene.rgba" 800 600 "$3" &&
      field picture | base64 -d >"$work/picture.rgba" && "$tool" from-raw "$work/picture.rgba" 800 600 "$4" rgb ;;
  sine)
    echo "function: $sine"
    field sines | base64 -d >"$2" ;;
esac || { echo "FAIL: the page's result cannot be written"; exit 1; }
