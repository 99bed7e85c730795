#!/usr/bin/env bash
# The show's sound end to end, in a virtual X server, with audio outputs of
# the test's own.
#   song_e2e.sh INTRO SYNC-CHECK REFERENCE.wav idle|running|rewinds|escape|alsa|silent
#   idle, running: a private PulseAudio server whose default output is a null
#           sink. While two busy loops and the show's own renderer keep every
#           core busy, tools/sync-check plays the show for 20 s and at least
#           10 frames: the show's own sound server output played it, what the
#           sink played, recorded from its monitor, equals MusBuf (REFERENCE,
#           as exported) sample for sample from its first sound, and every
#           frame's music clock, read within 4 ms, is within 20 ms of the
#           sound heard. The sink is suspended when the show starts (idle) or
#           already playing another stream, of silence (running).
#   rewinds: the same with the null sink as it comes, rewinds on: the
#           monitor's record of the stream's first moments is not what the
#           sink played, and the recording must be whole from within the
#           song's first second
#   escape: the same server; an Escape pressed while the song renders ends
#           the show after its first frame: the render finishes, the sound
#           starts, and the show ends by itself with status 0
#   alsa:   no sound server, and ALSA's default device writes to a file: the
#           file holds MusBuf from its start (the ALSA output's clock is
#           measured by song_clock.sh)
#   silent: no sound server and no ALSA device: the show says so in one line,
#           its clock runs on, and it ends normally
set -u
intro=$1 synccheck=$2 reference=$3 mode=$4
. "$(dirname "$0")/../lib/xserver.sh"
. "$(dirname "$0")/../lib/pulse.sh"
pulse_workspace
show=
workspace_exit_hook() { [ -n "$show" ] && kill "$show" 2>/dev/null; }
fail() {
  echo "FAIL: $*"
  [ -s "$work/show.err" ] && sed 's/^/  show: /' "$work/show.err" | tail -n 20
  [ -s "$work/pulse.log" ] && grep -v '^W:' "$work/pulse.log" | sed 's/^/  pulse: /' | tail -n 10
  exit 1
}
now() { date +%s.%N; }
inputs() { pactl list short sink-inputs 2>/dev/null | wc -l; }
sink_state() { pactl list short sinks | awk '$2 == "intro_test" { print $NF }'; }

# The sound server's socket is private to this test too (the workspace has
# made home and runtime folder private).
export PULSE_SERVER=unix:$work/pulse.sock

# PulseAudio with a null sink that suspends when idle. The sink renders
# without rewinds (but in mode rewinds, with its own defaults), so that its
# monitor holds what it played; with rewinds it holds that only from where
# the last rewind at the stream's start left it.
sound_server() {
  local suspend="load-module module-suspend-on-idle timeout=1"
  local sink=$pulse_norewinds
  [ $mode = rewinds ] && sink=
  pulse_start "$work" "$sink" "$suspend" || fail "PulseAudio did not start with the null sink"
}

# Starts the show with a frame log and waits for its window.
show_start() {
  INTRO_FRAME_LOG=$work/frames.log "$intro" >"$work/show.out" 2>"$work/show.err" &
  show=$!
  window=$(show_window $show) || fail "no window titled Intro"
}
# Waits up to $1 seconds for a frame past music time $2.
wait_music() {
  for _ in $(seq $(($1 * 10))); do
    awk -v t="$2" '$4 > t { found = 1 } END { exit !found }' "$work/frames.log" 2>/dev/null && return 0
    kill -0 $show 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits up to $1 seconds for the show's sound to start; prints the time.
wait_sound() {
  for _ in $(seq $(($1 * 10))); do
    [ "$(inputs)" -gt 0 ] && { now; return 0; }
    kill -0 $show 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits up to $1 seconds for the show to end; sets status.
wait_end() {
  for _ in $(seq $(($1 * 10))); do
    kill -0 $show 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $show 2>/dev/null && return 1
  wait $show
  status=$?
  show=
  return 0
}
# Ends the show as its window's close does, and checks that it ended well.
# The request is taken after the frame being drawn, which on a busy machine
# with the software renderer can take half a minute.
show_end() {
  kill -TERM $show
  wait_end 120 || fail "the show still runs 120 s after a termination request"
  [ $status -eq 0 ] || fail "exit status $status"
}

[ $mode = alsa ] || [ $mode = silent ] || sound_server
xvfb_start "$work" || fail "Xvfb did not start"
helpers+=($xvfb_pid)

case $mode in
  idle|running|rewinds)
    if [ $mode != running ]; then
      for _ in $(seq 100); do [ "$(sink_state)" = SUSPENDED ] && break; sleep 0.1; done
      [ "$(sink_state)" = SUSPENDED ] || fail "the sink is $(sink_state), not suspended"
    else
      pacat --playback --format=s16le --rate=44100 --channels=2 /dev/zero 2>/dev/null &
      helpers+=($!)
      for _ in $(seq 100); do [ "$(sink_state)" = RUNNING ] && break; sleep 0.1; done
      [ "$(sink_state)" = RUNNING ] || fail "the sink is $(sink_state), not running"
    fi
    # Every core busy beside the show, for a bounded time.
    for _ in 1 2; do
      timeout 300 sh -c 'while :; do :; done' &
      helpers+=($!)
    done
    # Whole from the song's first sound where the sink never rewinds.
    wholefrom=0
    [ $mode = rewinds ] && wholefrom=1
    SYNC_WHOLE_FROM=$wholefrom SYNC_MIN_FRAMES=10 SYNC_BRACKET_MS=4 SYNC_REFERENCE=$reference \
      INTRO_BUILD=$(dirname "$intro") "$synccheck" 20 || fail "sync-check failed"
    ;;
  escape)
    show_start
    [ "$(inputs)" -eq 0 ] || fail "the sound started before the song was rendered"
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key Escape
    pressed=$(now)
    started=$(wait_sound 180) || fail "the show ended without starting its sound: the render did not finish"
    # The show ends after its first frame, however long that frame takes.
    wait_end 120 || fail "the show still runs 120 s after its sound started: the Escape pressed during the render was lost"
    [ $status -eq 0 ] || fail "exit status $status"
    echo "Escape pressed; the sound started $(awk "BEGIN { printf \"%.1f\", $started - $pressed }") s later and the show ended by itself"
    ;;
  alsa)
    # ALSA's file plugin in front of its null device: the device takes sound
    # as fast as it is given, so 20 s of it arrive within moments.
    cat >"$HOME/.asoundrc" <<ASOUND
pcm.!default { type file; slave.pcm "null"; file "$work/alsa.raw"; format "raw" }
ASOUND
    show_start
    bytes=$((20 * 176400))
    for _ in $(seq 600); do
      [ "$(stat -c %s "$work/alsa.raw" 2>/dev/null || echo 0)" -ge $bytes ] && break
      kill -0 $show 2>/dev/null || fail "the show ended by itself"
      sleep 0.1
    done
    show_end
    [ "$(stat -c %s "$work/alsa.raw")" -ge $bytes ] || fail "ALSA was given $(stat -c %s "$work/alsa.raw") bytes, not 20 s of sound"
    cmp -n $bytes -i 44:0 "$reference" "$work/alsa.raw" || fail "what ALSA played is not MusBuf"
    [ -s "$work/show.err" ] && fail "the show wrote to its error output"
    ;;
  silent)
    export ALSA_CONFIG_PATH=$work/no-devices.conf
    : >"$ALSA_CONFIG_PATH"
    show_start
    wait_music 120 3 || fail "the music clock did not run past 3 s without an output"
    show_end
    [ "$(cat "$work/show.err")" = "no audio output: the show runs silently on its own clock" ] ||
      fail "the error output is not the one line about the missing output"
    ;;
  *) fail "unknown mode $mode" ;;
esac
exit 0
