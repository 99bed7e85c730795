# Sourced by the end-to-end tests: a private X server, and the show's window
# on it.
#   xvfb_start WORK [WIDTHxHEIGHT]  starts Xvfb on a free display (default
#                                   1280x1024), exports DISPLAY, sets xvfb_pid
#   show_window PID                 prints the id of the window titled "Intro"
#                                   once it appears, waiting up to 60 s while
#                                   process PID runs; fails otherwise
#   show_workspace [TEMPLATE]       a scratch folder, $work (from mktemp's
#                                   TEMPLATE where given), with $show and
#                                   $xvfb_pid empty; at exit the show and the
#                                   server, when still running, are killed and
#                                   the folder removed. fail MESSAGE then
#                                   prints "FAIL: MESSAGE" and the last lines
#                                   of the show's stderr ($work/show.err,
#                                   without lines matching $show_err_noise
#                                   where set) and exits 1
#   show_await_end SECONDS WHAT     waits that long at most for the show
#                                   ($show) to end after WHAT was asked of it;
#                                   fails unless it ends with status 0

# The server never resets: by default it resets whenever its last client
# leaves, and a client that connects during the reset is turned away. The
# tests' own short-lived clients (xdotool, xwininfo polling for the window)
# would otherwise now and then make the show's window_init fail.
xvfb_start() {
  local work=$1 screen=${2:-1280x1024}
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || return 1
  export DISPLAY=:$(cat "$work/display")
}

show_window() {
  local pid=$1 window
  for _ in $(seq 600); do
    window=$(xdotool search --name '^Intro$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

show_workspace() {
  work=$(mktemp -d ${1:+"$1"})
  show=
  xvfb_pid=
  trap show_workspace_end EXIT
}

show_workspace_end() {
  [ -n "$show" ] && kill -KILL "$show" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*"
  if [ -s "$work/show.err" ]; then
    grep -v -e "${show_err_noise:-^show_err_noise is unset$}" "$work/show.err" | sed 's/^/  show: /' | tail -n 20
  fi
  exit 1
}

show_await_end() {
  local seconds=$1 what=$2 deadline status
  deadline=$(($(date +%s) + seconds))
  while kill -0 "$show" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.1; done
  kill -0 "$show" 2>/dev/null && fail "the show still runs $seconds s after $what"
  wait "$show"
  status=$?
  show=
  [ $status = 0 ] || fail "the show ended with $status after $what"
}
