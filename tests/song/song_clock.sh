#!/usr/bin/env bash
# The music clock on many readings: clock-probe plays the song through the
# show's own playback code and reads the show's clock every 15 ms for 32 s,
# while two busy loops keep both cores busy. A private PulseAudio server
# plays it into a null sink, whose monitor sound-sync records with the
# server's clock (the song starts once the recording runs); sound-sync
# compare then needs the recording to be the song sample for sample, and at
# least 1,000 readings read within 4 ms, each within 20 ms of the sound
# heard.
#   song_clock.sh CLOCK-PROBE SOUND-SYNC REFERENCE.wav pulse|alsa
#   pulse: the show's sound server output (its sink input is "Intro")
#   alsa:  the show's ALSA output, with no sound server for it to find:
#          ALSA's default device is the pulse plugin, routed to the private
#          server, so the ALSA output's own delay accounting is measured (its
#          sink input is the plugin's). The plugin stands in for a device,
#          whose delay the kernel reads off the hardware without waiting for
#          a core; the plugin answers from the server's timing reports, whose
#          lateness on the busy machine put its delay up to 33 ms off. So
#          here the server and the probe's process (the plugin's thread is
#          in it) run at a higher priority than the busy loops; where that
#          cannot be had, the test is skipped.
set -u
probe=$1 soundsync=$2 reference=$3 mode=$4
. "$(dirname "$0")/../lib/pulse.sh"
pulse_workspace
fail() {
  echo "FAIL: $*"
  [ -s "$work/probe.err" ] && sed 's/^/  probe: /' "$work/probe.err" | tail -n 10
  [ -s "$work/pulse.log" ] && grep -v '^W:' "$work/pulse.log" | sed 's/^/  pulse: /' | tail -n 10
  exit 1
}
case $mode in pulse|alsa) ;; *) fail "unknown mode $mode" ;; esac
if [ $mode = alsa ] && ! ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1; then
  echo "SKIP: ALSA's pulse plugin is missing (libasound2-plugins; scripts/setup test installs it)"
  exit 77
fi

# The sink renders without rewinds, so that its monitor holds exactly what
# it played.
pulse_start "$work" || fail "PulseAudio did not start with the null sink"
server=$pulse_server
prompt=()
if [ $mode = alsa ]; then
  [ "$(nice -n -15 nice 2>/dev/null)" = -15 ] ||
    { echo "SKIP: the ALSA plugin's reports cannot be kept prompt: no higher priority for this user"; exit 77; }
  renice -n -15 -p "$pulse_pid" >/dev/null || fail "could not raise the sound server's priority"
  prompt=(nice -n -15)
fi

if [ $mode = pulse ]; then
  export PULSE_SERVER=$server
  expected=Intro
else
  # The probe finds no sound server of its own (no PULSE_SERVER, nothing at
  # the default socket) and opens ALSA's default device.
  unset PULSE_SERVER
  cat >"$HOME/.asoundrc" <<ASOUND
pcm.!default { type pulse; server "$server" }
ctl.!default { type pulse; server "$server" }
ASOUND
  expected="ALSA plug-in [$(basename "$probe")]"
fi

PULSE_SERVER=$server "$soundsync" record intro_test.monitor "$work/sound.raw" "$work/sound.clock" \
  2>"$work/record.err" &
recorder=$!
helpers+=($recorder)
# The song starts only once the recording runs: sound-sync has captured a
# tenth of a second of the sink's silence into its file (written under the
# name plus ".part" and its process id until it is complete). Started side
# by side on a busy machine, the recorder can take a while to connect, and
# the song's first moments would go unrecorded.
recording=$work/sound.raw.part$recorder
recording_runs() { [ "$(stat -c %s "$recording" 2>/dev/null || echo 0)" -ge 17640 ]; }
for _ in $(seq 300); do
  recording_runs && break
  kill -0 $recorder 2>/dev/null || fail "the recording failed: $(cat "$work/record.err")"
  sleep 0.1
done
recording_runs || fail "the recording did not start within 30 s: $(cat "$work/record.err")"
for _ in 1 2; do
  timeout 300 sh -c 'while :; do :; done' &
  helpers+=($!)
done
INTRO_FRAME_LOG=$work/readings.log "${prompt[@]}" "$probe" "$reference" 32 >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
helpers+=($probe_pid)
# Which client plays: the sink input of the probe's process.
client=
for _ in $(seq 300); do
  client=$(PULSE_SERVER=$server pactl list sink-inputs 2>/dev/null | awk -v pid="$probe_pid" '
    /^Sink Input #/ { name = "" }
    /application.name = / { sub(/.*application.name = "/, ""); sub(/"$/, ""); name = $0 }
    /application.process.id = / { if ($0 ~ "\"" pid "\"") { print name; exit } }')
  [ -n "$client" ] && break
  kill -0 $probe_pid 2>/dev/null || break
  sleep 0.1
done
# The recording ends while the song still plays (its end would otherwise
# hold the silence after the probe stopped): at a reading past 28 s, which
# leaves the probe's start on a busy machine 4 s.
for _ in $(seq 600); do
  awk '$4 > 28 { found = 1 } END { exit !found }' "$work/readings.log" 2>/dev/null && break
  kill -0 $probe_pid 2>/dev/null || break
  sleep 0.1
done
kill -TERM $recorder
wait $recorder || fail "the recording failed: $(cat "$work/record.err")"
wait $probe_pid || fail "the probe failed"
[ "$client" = "$expected" ] || fail "the song was played by \"$client\", not \"$expected\""
echo "played by the sound server's client \"$client\"; $(cat "$work/probe.out")"
"$soundsync" compare "$reference" "$work/sound.raw" "$work/sound.clock" "$work/readings.log" \
  --min-seconds 25 --min-frames 1000 --bracket 4 || fail "the clock is not in step with the sound heard"
