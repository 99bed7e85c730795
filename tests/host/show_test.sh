#!/usr/bin/env bash
# End-to-end checks of the show in a virtual X server.
#   show_test.sh INTRO XCLOSE nodisplay|noentry|escape|close|minimise
#   nodisplay: without any display the show reports "window_init()!" and why, and exits 1
#   noentry:   a driver without OpenGL 4.3 and without the 4.1 entry points
#              (Mesa's overrides): a context is made, the "intro_init()!" box
#              appears; closing the box ends the show with 1
#   escape:    the window appears as the show's, frames are presented, Escape ends it with 0
#   close:     the same, ended by the window's close request
#   minimise:  no frames are drawn while the window is minimised, and little
#              processor time is used; restored, the picture comes back
set -u
intro=$1 xclose=$2 mode=$3
. "$(dirname "$0")/../lib/xserver.sh"
work=$(mktemp -d)
xvfb=
show=
cleanup() {
  [ -n "$show" ] && kill "$show" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -s "$work/show.err" ] && sed 's/^/  show: /' "$work/show.err" | tail -n 20; exit 1; }

if [ "$mode" = nodisplay ]; then
  env -u DISPLAY -u WAYLAND_DISPLAY "$intro" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "exit status $status, expected 1"
  grep -q 'window_init()!' "$work/err" || fail "no window_init()! message: $(cat "$work/err")"
  grep -q '^window_init: no display reachable' "$work/err" || fail "no reason given: $(cat "$work/err")"
  exit 0
fi

xvfb_start "$work" || fail "Xvfb did not start"
xvfb=$xvfb_pid

if [ "$mode" = noentry ]; then
  # Mesa offers OpenGL 3.0 without separable programs: a context is made,
  # but glCreateShaderProgramv and its kin are missing.
  MESA_GL_VERSION_OVERRIDE=3.0 MESA_EXTENSION_OVERRIDE=-GL_ARB_separate_shader_objects \
    "$intro" >"$work/show.out" 2>"$work/show.err" &
  show=$!
  box=
  for _ in $(seq 300); do
    box=$(xwininfo -root -tree | awk '/"error": \(/ {print $1; exit}')
    [ -n "$box" ] && break
    kill -0 $show 2>/dev/null || fail "the show ended without a message box"
    sleep 0.2
  done
  [ -n "$box" ] || fail "no message box titled error"
  grep -q '^error: intro_init()!' "$work/show.err" || fail "no intro_init()! on stderr"
  grep -q 'window_init' "$work/show.err" && fail "the window or context was not made"
  "$xclose" "$box" || fail "could not close the message box"
  for _ in $(seq 100); do kill -0 $show 2>/dev/null || break; sleep 0.1; done
  wait $show
  status=$?
  show=
  [ $status -eq 1 ] || fail "exit status $status, expected 1"
  exit 0
fi
[ "$mode" = minimise ] && export INTRO_FRAME_LOG=$work/frames.log
"$intro" >"$work/show.out" 2>"$work/show.err" &
show=$!

# The window: title, class, client size, centred on the 1280x1024 screen.
window=$(show_window $show) || fail "no window titled Intro"
xprop -id "$window" WM_CLASS | grep -q '"zw_", "zw_"' || fail "window class: $(xprop -id "$window" WM_CLASS)"
geometry=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
[ "$width"x"$height" = 800x600 ] || fail "client area ${width}x$height"
[ "$x","$y" = 240,212 ] || fail "window at $x,$y, not centred"

# Frames: the background (48, 32, 16) gives way to the letterboxed picture.
band_max() { convert "$work/shot.png" -crop "$1" +repage -format '%[fx:int(255*maxima)]' info:; }
presented=
for _ in $(seq 300); do
  kill -0 $show 2>/dev/null || fail "the show ended by itself"
  if import -window "$window" "$work/shot.png" 2>/dev/null &&
     [ "$(band_max 800x75+0+0)" = 0 ] && [ "$(band_max 800x75+0+525)" = 0 ]; then
    presented=1
    break
  fi
  sleep 0.5
done
[ -n "$presented" ] || fail "no frame with black rows 0-74 and 525-599 was presented"

# How long a frame takes now: the time between two changes of the picture,
# whose music time moves every frame. The show ends after the frame in which
# the request arrives and one frame more, so its end is awaited for a number
# of frames, not of seconds: a loaded machine can take many seconds a frame.
now() { date +%s.%N; }
picture() { import -window "$window" "$work/now.png" 2>/dev/null && convert "$work/now.png" rgb:- | md5sum; }
next_change() {
  local before=$1 after
  for _ in $(seq 1200); do
    kill -0 $show 2>/dev/null || fail "the show ended by itself"
    after=$(picture) && [ "$after" != "$before" ] && { echo "$after"; return 0; }
    sleep 0.1
  done
  fail "the picture did not change for minutes"
}
first=$(next_change "$(picture)")
start=$(now)
next_change "$first" >/dev/null
frame=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')

# Processor time of the show so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$show/stat"; }
frames_logged() { wc -l <"$work/frames.log"; }

case $mode in
  minimise)
    # Minimised as a window manager does it: the window is unmapped, and
    # SDL reports it minimised.
    xdotool windowunmap --sync "$window" || fail "could not unmap the window"
    # The frame under way when the event came is still finished; then, over
    # three seconds, no frame is presented and less than half a second of
    # processor time is used.
    hz=$(getconf CLK_TCK)
    settled=
    for _ in $(seq 40); do
      before=$(frames_logged)
      ticks=$(cpu_ticks)
      sleep 3
      used=$(( $(cpu_ticks) - ticks ))
      if [ "$(frames_logged)" = "$before" ] && [ $used -lt $((hz / 2)) ]; then
        settled=1
        break
      fi
    done
    [ -n "$settled" ] || fail "minimised, the show still draws or keeps a core busy ($used of $((3 * hz)) ticks in 3 s)"
    xdotool windowmap --sync "$window" || fail "could not map the window"
    restored=
    for _ in $(seq 120); do
      if [ "$(frames_logged)" -gt "$before" ] && import -window "$window" "$work/shot.png" 2>/dev/null &&
         [ "$(band_max 800x75+0+0)" = 0 ] && [ "$(band_max 800x450+0+75)" != 0 ]; then
        restored=1
        break
      fi
      sleep 0.5
    done
    [ -n "$restored" ] || fail "no picture after the window was restored"
    "$xclose" "$window" || fail "could not send the close request" ;;
  escape)
    timeout 20 xdotool windowfocus --sync "$window" 2>/dev/null
    [ "$(xdotool getwindowfocus)" = "$window" ] || fail "the window did not get the keyboard focus"
    xdotool key Escape ;;
  close)
    "$xclose" "$window" || fail "could not send the close request" ;;
esac

# The rest of this frame, one more, the exit, and room for slower frames.
limit=$(awk -v f="$frame" 'BEGIN { printf "%d", 4 * f + 20 }')
deadline=$(awk -v a="$(now)" -v l="$limit" 'BEGIN { printf "%d", a + l }')
while kill -0 $show 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.1; done
kill -0 $show 2>/dev/null && fail "the show still runs $limit s (4 frames of $frame s and 20 s) after the $mode request"
wait $show
status=$?
show=
[ $status -eq 0 ] || fail "exit status $status"
exit 0
