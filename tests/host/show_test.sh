#!/usr/bin/env bash
# End-to-end checks of the show in a virtual X server.
#   show_test.sh INTRO XCLOSE nodisplay|noentry|escape|close|minimise|resize|maximise
#   show_test.sh INTRO XCLOSE slowstart SLOW_FIRST_FINISH
#   nodisplay: without any display the show reports "window_init()!" and why, and exits 1
#   noentry:   a driver without OpenGL 4.3 and without the 4.1 entry points
#              (Mesa's overrides): a context is made, the "intro_init()!" box
#              appears; closing the box ends the show with 1
#   escape:    the window appears as the show's, frames are presented, Escape ends it with 0
#   close:     the same, ended by the window's close request
#   minimise:  once the frame under way has been presented, no frame is drawn
#              while the window is minimised, and little processor time is
#              used; restored, the picture comes back
#   resize:    resized from outside to 1000x700, the window shows the whole
#              16:9 picture drawn at its width, centred, black above and below
#   maximise:  the same for the window maximised over the 1280x1024 screen
#   slowstart: the first draw made 15 s long (SLOW_FIRST_FINISH, the
#              library slow_first_finish.so, preloaded), as a renderer that
#              compiles the programs at their first draw on a busy machine:
#              the show draws and presents the opening's frame before its
#              music (played by a private sound server) starts, so the
#              music starts once that draw has finished, not 15 s before
#   fullscreen: the fullscreen build (INTRO is intro-fullscreen) on a
#              1920x1080 screen: its window covers the screen at the
#              screen's resolution, the picture fills it edge to edge with
#              detail finer than an 800-pixel-wide frame holds, Escape ends
#              it with 0
set -u
intro=$1 xclose=$2 mode=$3
. "$(dirname "$0")/../lib/xserver.sh"
show_workspace

if [ "$mode" = nodisplay ]; then
  env -u DISPLAY -u WAYLAND_DISPLAY "$intro" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "exit status $status, expected 1"
  grep -q 'window_init()!' "$work/err" || fail "no window_init()! message: $(cat "$work/err")"
  grep -q '^window_init: no display reachable' "$work/err" || fail "no reason given: $(cat "$work/err")"
  exit 0
fi

screen=1280x1024
[ "$mode" = fullscreen ] && screen=1920x1080
xvfb_start "$work" "$screen" || fail "Xvfb did not start"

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
if [ "$mode" = slowstart ]; then
  # The music clock is what a listener hears: the playback position of a
  # private PulseAudio server, whose default output is a null sink.
  . "$(dirname "$0")/../lib/pulse.sh"
  helpers=()
  export HOME=$work XDG_RUNTIME_DIR=$work/run
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  trap 'for p in "${helpers[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done; show_workspace_end' EXIT
  pulse_start "$work" || fail "PulseAudio did not start with the null sink"
  export PULSE_SERVER=$pulse_server
  delay=15
  # LD_PRELOAD splits its list at spaces: the library is preloaded from the
  # work folder, whatever the build's path holds.
  cp "$4" "$work/slow_first_finish.so" || fail "cannot copy $4"
  INTRO_FRAME_LOG=$work/frames.log LD_PRELOAD=$work/slow_first_finish.so INTRO_TEST_FIRST_FINISH_SECONDS=$delay \
    "$intro" >"$work/show.out" 2>"$work/show.err" &
  show=$!
  window=$(show_window $show) || fail "no window titled Intro"
  # Two frames of the loop logged: the first one's music time, and the
  # second one's, read from the clock just after the first was presented:
  # where the music was when the first frame came on screen.
  for _ in $(seq 1800); do
    [ -s "$work/frames.log" ] && [ "$(wc -l <"$work/frames.log")" -ge 2 ] && break
    kill -0 $show 2>/dev/null || fail "the show ended by itself"
    sleep 0.1
  done
  [ -s "$work/frames.log" ] && [ "$(wc -l <"$work/frames.log")" -ge 2 ] || fail "no two frames presented within 3 minutes"
  finished=$(sed -n "s/^slow_first_finish: waited $delay s, finished at \([0-9.]*\)$/\1/p" "$work/show.err")
  [ -n "$finished" ] || fail "the first draw was not made slow"
  awk 'NR <= 2 && $1 == 0 { exit 1 }' "$work/frames.log" || fail "the music clock did not read the sound server's position"
  # When the music started: the first frame's clock reading, less the music
  # time it read. Against the end of the slow draw: at it or after (the
  # opening's frame is presented, then the music starts), not a whole draw
  # before it. How far the music had gone when the first frame of the loop
  # was on screen, which a loaded machine's frame time sets, is printed.
  read -r read first < <(awk 'NR == 1 {print $1, $4}' "$work/frames.log")
  heard=$(awk 'NR == 2 {print $4}' "$work/frames.log")
  started=$(awk -v r="$read" -v t="$first" -v f="$finished" 'BEGIN { printf "%.3f", r - t - f }')
  echo "with a first draw of $delay s: the music started $started s after that draw had finished;" \
    "the loop's first frame shows music time $first s and was on screen by $heard s of music"
  awk -v s="$started" -v d=$delay 'BEGIN { exit !(s > -d / 2) }' ||
    fail "the music started ${started#-} s before the ${delay}-s first draw had finished: the opening ran without a picture"
  "$xclose" "$window" || fail "could not send the close request"
  show_await_end 120 "the close request"
  exit 0
fi
case $mode in minimise | resize | maximise) export INTRO_FRAME_LOG=$work/frames.log ;; esac
"$intro" >"$work/show.out" 2>"$work/show.err" &
show=$!
band_max() { convert "$work/shot.png" -crop "$1" +repage -format '%[fx:int(255*maxima)]' info:; }
# How much IMAGE changes from one pixel to the next over the rectangle
# WIDTHxHEIGHT+X+Y: the mean absolute difference between neighbours, across
# and down, in levels.
variation() {
  local w=${2%%x*} h=${2#*x}
  h=${h%%+*}
  convert "$1" -crop "$2" +repage -write mpr:band +delete \
    \( mpr:band -crop $((w - 1))x$h+1+0 +repage \) \( mpr:band -crop $((w - 1))x$h+0+0 +repage \) \
    -compose difference -composite -format "%[fx:255*mean*$(((w - 1) * h))]\n" -write info:- +delete \
    \( mpr:band -crop ${w}x$((h - 1))+0+1 +repage \) \( mpr:band -crop ${w}x$((h - 1))+0+0 +repage \) \
    -compose difference -composite -format "%[fx:255*mean*$((w * (h - 1)))]\n" info:- |
    awk -v n=$((w * h)) '{ s += $1 } END { print s / n }'
}
now() { date +%s.%N; }

if [ "$mode" = fullscreen ]; then
  window=$(show_window $show) || fail "no window titled Intro"
  # The window covers the screen, which keeps its resolution.
  covered=
  for _ in $(seq 200); do
    geometry=$(xwininfo -id "$window")
    [ "$(awk '/Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4} /Width:/ {w = $2}
              /Height:/ {h = $2} END {print x "," y " " w "x" h}' <<<"$geometry")" = "0,0 1920x1080" ] &&
      { covered=1; break; }
    sleep 0.1
  done
  [ -n "$covered" ] || fail "the window does not cover the screen: $(grep -E 'Absolute|Width|Height' <<<"$geometry" | tr -s ' \n' ' ')"
  xdpyinfo | grep -q 'dimensions: *1920x1080 pixels' || fail "the screen's resolution changed: $(xdpyinfo | grep dimensions)"
  # A frame that fills the screen: picture in its top and bottom rows and
  # its left and right columns, brighter than the window's background (48,
  # 32, 16) there.
  filled=
  for _ in $(seq 600); do
    kill -0 $show 2>/dev/null || fail "the show ended by itself"
    if import -window root "$work/shot.png" 2>/dev/null && [ "$(band_max 1920x1+0+0)" -gt 48 ] &&
       [ "$(band_max 1920x1+0+1079)" -gt 48 ] && [ "$(band_max 1x1080+0+0)" -gt 48 ] &&
       [ "$(band_max 1x1080+1919+0)" -gt 48 ]; then
      filled=1
      break
    fi
    sleep 0.5
  done
  [ -n "$filled" ] || fail "no frame filled the screen to its edges"
  # Drawn at the screen's size, not at 800x600 and stretched: as size_test
  # measures it, the variation from pixel to pixel in the band where the
  # ground is in focus (rows 600-719 from the top) against the same in the
  # picture scaled down to 800x450 by area (rows 250-299) is at least 0.75.
  # Drawn at 1920x1080 it was 0.84 to 1.44 at every 4 s of the show; the
  # 800x600 window's picture stretched, bilinear or repeating pixels, 0.50
  # to 0.60.
  convert "$work/shot.png" -scale 800x450! "$work/small.png"
  detail=$(awk -v a="$(variation "$work/shot.png" 1920x120+0+600)" -v b="$(variation "$work/small.png" 800x50+0+250)" \
    'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "detail in the focused band beyond the 800x450 version: $detail"
  awk -v d="$detail" 'BEGIN { exit !(d >= 0.75) }' ||
    fail "the picture holds no detail finer than an 800-pixel-wide frame ($detail of its 800x450 version's, not 0.75)"
  xdotool key Escape
  show_await_end 60 Escape
  exit 0
fi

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

# Waits, for at most LIMIT seconds, until COUNT frames are logged; fails
# when the show ends meanwhile.
await_frames() {
  local count=$1 limit=$2 deadline
  deadline=$(awk -v a="$(now)" -v l="$limit" 'BEGIN { printf "%d", a + l }')
  while [ "$(frames_logged)" -lt "$count" ] && [ "$(date +%s)" -lt "$deadline" ]; do
    kill -0 $show 2>/dev/null || fail "the show ended by itself"
    sleep 0.1
  done
  [ "$(frames_logged)" -ge "$count" ]
}

# The window of WIDTHxHEIGHT as the user sees it, once two frames have been
# presented after the change (the one under way, then one drawn wholly after
# it): the 16:9 picture drawn at the window's size, as wide as the window
# (or as a 16:9 picture of the window's height, where the window is wider),
# centred, black beside it; the scene drawn where the window grew, right of
# and above the lower-left 800x600 corner that the window had before, and
# up to the picture's edges. The scene is looked for over several frames,
# as some are black there by design (the first second, and the titles'
# cut-outs around 20 s and 160 s); the frame that shows it is then held to
# the rest.
check_fitted() {
  local width=$1 height=$2 pw ph px py fh count limit deadline geometry
  geometry=$(xwininfo -id "$window")
  [ "$(awk '/Width:/ {print $2}' <<<"$geometry")x$(awk '/Height:/ {print $2}' <<<"$geometry")" = "${width}x$height" ] ||
    fail "the client area did not become ${width}x$height"
  count=$(( $(frames_logged) + 2 ))
  limit=$(awk -v f="$frame" 'BEGIN { printf "%d", 3 * f + 20 }')
  await_frames $count "$limit" || fail "no two frames presented within $limit s of the $mode"
  # The picture: pw x ph, its top-left corner at (px, py) from the window's.
  if [ $((width * 9)) -gt $((height * 16)) ]; then pw=$(((height * 16 + 4) / 9)); else pw=$width; fi
  fh=$(((pw * 3 + 2) / 4))
  ph=$((fh - 2 * ((fh + 3) / 8)))
  [ $ph -gt "$height" ] && ph=$height
  px=$(((width - pw) / 2)) py=$((height - ph - (height - ph) / 2))
  limit=$(awk -v f="$frame" 'BEGIN { printf "%d", 3 * f + 30 }')
  deadline=$(awk -v a="$(now)" -v l="$limit" 'BEGIN { printf "%d", a + l }')
  while :; do
    kill -0 $show 2>/dev/null || fail "the show ended by itself"
    import -window "$window" "$work/shot.png" 2>/dev/null || fail "could not read the window"
    [ "$(identify -format %wx%h "$work/shot.png")" = "${width}x$height" ] || fail "the window read is not ${width}x$height"
    if [ "$(band_max $((px + pw - 4 - 800))x$((ph / 2))+800+$((py + ph / 4)))" != 0 ] &&
       [ "$(band_max $((pw - 8))x$((height - 600 - py - 2))+$((px + 4))+$((py + 1)))" != 0 ] &&
       [ "$(band_max ${pw}x1+$px+$py)" != 0 ] && [ "$(band_max ${pw}x1+$px+$((py + ph - 1)))" != 0 ]; then
      if [ $px -gt 0 ]; then
        [ "$(band_max ${px}x$height+0+0)" = 0 ] || fail "not black left of the picture"
        [ "$(band_max $((width - px - pw))x$height+$((px + pw))+0)" = 0 ] || fail "not black right of the picture"
      fi
      if [ $py -gt 0 ]; then
        [ "$(band_max ${width}x$py+0+0)" = 0 ] || fail "not black above the picture"
        [ "$(band_max ${width}x$((height - py - ph))+0+$((py + ph)))" = 0 ] || fail "not black below the picture"
      fi
      return 0
    fi
    [ "$(date +%s)" -lt "$deadline" ] ||
      fail "black where the window grew or at the picture's edges, over $limit s after the $mode: the picture does not fill its place"
    sleep 0.5
  done
}

case $mode in
  minimise)
    # Minimised as a window manager does it: the window is unmapped, and
    # SDL reports it minimised.
    xdotool windowunmap --sync "$window" || fail "could not unmap the window"
    # The frame under way when the event came is still presented (at most
    # one; none when the show was between frames, so the wait is bounded).
    before=$(frames_logged)
    # From then on, over ten seconds, no frame is presented and less than
    # a second of processor time is used.
    limit=$(awk -v f="$frame" 'BEGIN { printf "%d", 2 * f + 20 }')
    await_frames $((before + 1)) "$limit"
    before=$(frames_logged)
    hz=$(getconf CLK_TCK)
    ticks=$(cpu_ticks)
    sleep 10
    used=$(( $(cpu_ticks) - ticks ))
    drawn=$(( $(frames_logged) - before ))
    [ $drawn = 0 ] || fail "minimised, the show presented $drawn frames in 10 s"
    [ $used -lt $hz ] || fail "minimised, the show kept a core busy ($used of $((10 * hz)) ticks in 10 s)"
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
  resize)
    # Resized from outside, as a window manager does it.
    xdotool windowsize --sync "$window" 1000 700 || fail "could not resize the window"
    check_fitted 1000 700
    "$xclose" "$window" || fail "could not send the close request" ;;
  maximise)
    # Maximised as a window manager does it: the state property, then the
    # window over the whole screen.
    xprop -id "$window" -f _NET_WM_STATE 32a \
      -set _NET_WM_STATE _NET_WM_STATE_MAXIMIZED_VERT,_NET_WM_STATE_MAXIMIZED_HORZ || fail "could not set the state"
    xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1280 1024 || fail "could not maximise the window"
    check_fitted 1280 1024
    "$xclose" "$window" || fail "could not send the close request" ;;
  escape)
    timeout 20 xdotool windowfocus --sync "$window" 2>/dev/null
    [ "$(xdotool getwindowfocus)" = "$window" ] || fail "the window did not get the keyboard focus"
    xdotool key Escape ;;
  close)
    "$xclose" "$window" || fail "could not send the close request" ;;
esac

# The rest of this frame, one more, the exit, and room for slower frames.
show_await_end "$(awk -v f="$frame" 'BEGIN { printf "%d", 4 * f + 20 }')" "the $mode request (4 frames of $frame s and 20 s)"
exit 0
