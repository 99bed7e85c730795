# Sourced by the sound tests: a private PulseAudio server.
#   pulse_workspace
#       makes the test's scratch folder `work`, with HOME and
#       XDG_RUNTIME_DIR private in it, and the array `helpers` of processes
#       to end; on exit it runs the caller's `workspace_exit_hook` where one
#       is defined, ends the helpers and removes the folder
#   pulse_start WORK [SINK-ARGUMENTS [MORE]]
#       starts a server on the socket WORK/pulse.sock (its address in
#       pulse_server, its process in pulse_pid, its log in WORK/pulse.log)
#       whose default output is the null sink "intro_test", loaded with
#       SINK-ARGUMENTS (default $pulse_norewinds: 44.1 kHz 16-bit stereo
#       rendered without rewinds; "" for the sink's own defaults), and MORE
#       lines of the server's script after it; fails unless it answers with
#       that sink within 10 s. The server's process is also appended to the
#       caller's array `helpers`, which the caller's clean-up ends. The
#       caller's HOME and XDG_RUNTIME_DIR should be private.
#
# Without rewinds the sink's monitor holds exactly what the sink played:
# sound that a rewind takes back has already reached the monitor.
pulse_workspace() {
  work=$(mktemp -d)
  helpers=()
  trap pulse_workspace_end EXIT
  export HOME=$work XDG_RUNTIME_DIR=$work/run
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}
pulse_workspace_end() {
  declare -F workspace_exit_hook >/dev/null && workspace_exit_hook
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}

pulse_norewinds="rate=44100 channels=2 format=s16le norewinds=1"
pulse_start() {
  local work=$1 sink=${2-$pulse_norewinds} more=${3-}
  pulse_server=unix:$work/pulse.sock
  cat >"$work/pulse.pa" <<PA
load-module module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1
load-module module-null-sink sink_name=intro_test $sink
set-default-sink intro_test
$more
PA
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    -F "$work/pulse.pa" >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  helpers+=($pulse_pid)
  for _ in $(seq 100); do PULSE_SERVER=$pulse_server pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  [ "$(PULSE_SERVER=$pulse_server pactl get-default-sink 2>/dev/null)" = intro_test ]
}
