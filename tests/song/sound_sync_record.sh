#!/usr/bin/env bash
# sound-sync record's files, from a private PulseAudio server: both appear
# when the recording ends, never replace earlier files without --force, and
# nothing stays behind when it fails or a signal other than its stop request
# ends it.
#   sound_sync_record.sh SOUND-SYNC
set -u
soundsync=$1
. "$(dirname "$0")/../lib/pulse.sh"
pulse_workspace
fail() { echo "FAIL: $*"; exit 1; }
pulse_start "$work" || fail "PulseAudio did not start"
export PULSE_SERVER=$pulse_server
mkdir "$work/out"
cd "$work/out"
# Only the files named here, and nothing beside them.
only() {
  [ "$(ls -A | tr '\n' ' ')" = "$*" ] || fail "the folder holds \"$(ls -A | tr '\n' ' ')\", not \"$*\" ($step)"
}
one_line() { [ "$(wc -l <err)" -eq 1 ] || fail "not one line of error ($step): $(cat err)"; mv err ../err; }

step="a recording of 1 s"
"$soundsync" record intro_test.monitor a.raw a.clock --seconds 1 || fail "$step failed"
only "a.clock a.raw "
[ "$(stat -c %s a.raw)" -ge $((176400 / 2)) ] || fail "$step: a.raw holds $(stat -c %s a.raw) bytes"
[ "$(wc -l <a.clock)" -ge 10 ] || fail "$step: a.clock holds $(wc -l <a.clock) lines"

step="the same names again"
echo earlier >a.clock
"$soundsync" record intro_test.monitor a.raw a.clock --seconds 1 2>err && fail "$step: accepted"
one_line
[ "$(cat a.clock)" = earlier ] || fail "$step: a.clock was replaced"
only "a.clock a.raw "

step="the same names with --force"
"$soundsync" record intro_test.monitor a.raw a.clock --seconds 1 --force || fail "$step failed"
[ "$(wc -l <a.clock)" -ge 10 ] || fail "$step: a.clock was not replaced"
only "a.clock a.raw "

step="a stop request"
"$soundsync" record intro_test.monitor b.raw b.clock &
pid=$!
sleep 1
kill -TERM $pid
wait $pid || fail "$step: status $?"
only "a.clock a.raw b.clock b.raw "
rm b.raw b.clock

step="ended by SIGHUP"
"$soundsync" record intro_test.monitor b.raw b.clock &
pid=$!
sleep 1
kill -HUP $pid
wait $pid && fail "$step: status 0"
only "a.clock a.raw "

step="no sound server"
PULSE_SERVER=unix:$work/none "$soundsync" record intro_test.monitor b.raw b.clock --seconds 1 2>err && fail "$step: accepted"
one_line
only "a.clock a.raw "

step="no such source"
"$soundsync" record nowhere.monitor b.raw b.clock --seconds 1 2>err && fail "$step: accepted"
one_line
only "a.clock a.raw "

step="a missing folder"
"$soundsync" record intro_test.monitor missing/b.raw b.clock --seconds 1 2>err && fail "$step: accepted"
one_line
only "a.clock a.raw "
exit 0
