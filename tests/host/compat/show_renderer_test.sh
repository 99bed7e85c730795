#!/usr/bin/env bash
# The show itself, build/linux/intro, on one of Mesa's OpenGL drivers in a
# virtual X server, as a user with that driver sees it.
#   show_renderer_test.sh llvmpipe|softpipe|zink INTRO GL-INFO XCLOSE
# The driver is chosen through GLX's software path, even where a GPU is
# present:
#   llvmpipe  LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe (Mesa's default)
#   softpipe  LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=softpipe, which offers
#             OpenGL 3.3 and GLSL 3.30: MESA_GL_VERSION_OVERRIDE=4.3COMPAT and
#             MESA_GLSL_VERSION_OVERRIDE=430 claim what the show asks for
#             (with the first alone GLSL stays at 4.00, and the program's
#             "#version 430" is refused)
#   zink      LIBGL_ALWAYS_SOFTWARE=1 MESA_LOADER_DRIVER_OVERRIDE=zink: zink's
#             own DRI driver, OpenGL 4.6 on Vulkan, here on lavapipe, which
#             presents through a Vulkan swap chain (GALLIUM_DRIVER=zink would
#             run zink inside the software rasteriser's DRI driver instead:
#             the same renderer string, but with Mesa 22.3 its frames never
#             reach the X server, and the window stays black)
# GL-INFO first makes the show's context under the same environment and
# prints the driver's renderer, version and GLSL version; unless the
# renderer names the driver asked for (for zink: zink over llvmpipe, that is
# lavapipe), the script exits 77 with the reason. Then the show runs: its
# window appears, a first frame replaces the background of the pause (black
# bars above and below the picture), and a frame whose picture is no longer
# black (the first second of the show is) is seen on the screen. On llvmpipe
# and zink the window's close request then ends the show with 0; on softpipe,
# where a frame takes about a minute, the show is stopped instead (its close
# would wait for two more frames; show_close checks the close on llvmpipe).
# Exit 0 when all that holds, 1 when not.
set -u
here=$(cd "$(dirname "$0")" && pwd)
renderer=${1:-} intro=${2:-} info=${3:-} xclose=${4:-}
case $renderer in
  llvmpipe) vars=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe); want='^llvmpipe ' ;;
  softpipe)
    vars=(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=softpipe MESA_GL_VERSION_OVERRIDE=4.3COMPAT
          MESA_GLSL_VERSION_OVERRIDE=430)
    want='^softpipe$' ;;
  zink) vars=(LIBGL_ALWAYS_SOFTWARE=1 MESA_LOADER_DRIVER_OVERRIDE=zink); want='^zink \(llvmpipe ' ;;
  *) echo "usage: show_renderer_test.sh llvmpipe|softpipe|zink INTRO GL-INFO XCLOSE" >&2; exit 2 ;;
esac
. "$here/../../lib/xserver.sh"
show_workspace
show_err_noise='^error: XDG_RUNTIME_DIR'
now() { date +%s; }
xvfb_start "$work" || fail "Xvfb did not start"

# The context the show gets here, and the driver behind it.
if ! env "${vars[@]}" "$info" >"$work/info" 2>"$work/info.err"; then
  echo "SKIP: no OpenGL context on $renderer: $(grep -v '^error: XDG_RUNTIME_DIR' "$work/info.err" | tail -n 3)"
  exit 77
fi
name=$(sed -n 's/^renderer: //p' "$work/info")
grep -Eq "$want" <<<"$name" || { echo "SKIP: asked for $renderer, but the renderer in use is '$name'"; exit 77; }
sed 's/^/  /' "$work/info"
grep -q '^entry points: all$' "$work/info" || fail "the show's context on $renderer lacks entry points it needs"

start=$(now)
env "${vars[@]}" "$intro" >"$work/show.out" 2>"$work/show.err" &
show=$!
window=$(show_window $show) || fail "no window titled Intro"

# The pause (the song's render), then frames. A frame takes a few seconds
# at most on llvmpipe and zink, about a minute on softpipe on a busy machine:
# the waits are bounded by a limit of the driver's.
case $renderer in softpipe) limit=600 ;; *) limit=240 ;; esac
band() { convert "$work/shot.png" -crop "$1" +repage -format "%[fx:int(255*$2)]" info:; }
first= picture=
while [ $(($(now) - start)) -lt $limit ]; do
  kill -0 $show 2>/dev/null || fail "the show ended by itself"
  grep -q '^ProgramInfo:' "$work/show.err" && fail "the driver refused the show's program"
  if import -window "$window" "$work/shot.png" 2>/dev/null &&
     [ "$(band 800x75+0+0 maxima)" = 0 ] && [ "$(band 800x75+0+525 maxima)" = 0 ]; then
    [ -n "$first" ] || first=$(($(now) - start))
    # The picture between the bars, no longer black: its mean level.
    level=$(band 800x450+0+75 mean)
    if [ "$level" -ge 16 ]; then
      picture=$(($(now) - start))
      break
    fi
  fi
  sleep 1
done
[ -n "$first" ] || fail "no frame presented within $limit s"
[ -n "$picture" ] || fail "only black frames within $limit s (the first frame at $first s)"
echo "on $renderer: first frame seen at $first s, a picture (mean level $level) at $picture s"

# SIGKILL: SDL turns SIGTERM into the same quit request as the close.
if [ "$renderer" = softpipe ]; then
  kill -KILL $show
  wait $show 2>/dev/null
  show=
  exit 0
fi
"$xclose" "$window" || fail "could not send the close request"
show_await_end 120 "the close request"
exit 0
