#!/usr/bin/env bash
# A capture cut into pieces: one second at 7 fps split 3 + 4 frames, drawn
# through GNU parallel here and on a "host" reached through a stand-in for
# ssh (a folder of its own as its login folder), joined, against the same
# range captured in one piece: the same frames byte for byte and the same
# sound. Then pieces that do not make a whole, a piece that fails, Ctrl-C
# while the pieces are drawn, and arguments refused before any piece is
# drawn. (capture_parallel_ssh_test.sh draws them over real ssh.)
#   capture_parallel_test.sh INTRO-RENDER CAPTURE-PARALLEL
set -u
render=$1 script=$2
command -v parallel >/dev/null && command -v rsync >/dev/null ||
  { echo "SKIP: GNU parallel or rsync is not installed (scripts/setup tools)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"
export INTRO_BUILD
INTRO_BUILD=$(dirname "$render")
range=(--size 160x90 --from 20 --to 21 --fps 7)

# The decoded frames' hashes (each frame's pixels, not its time) and the sound.
frames() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F', *' '{print $NF}'; }
sound() { ffmpeg -v error -i "$1" -map 0:a -f s16le -; }

"$render" video "${range[@]}" --out one.mkv 2>one.err || fail "one piece: $(cat one.err)"
frames one.mkv >one.frames
sound one.mkv >one.sound
[ "$(wc -l <one.frames)" = 7 ] || fail "the one-piece capture holds $(wc -l <one.frames) frames, not 7"
[ "$(stat -c %s one.sound)" = 176400 ] || fail "the one-piece capture holds $(stat -c %s one.sound) bytes of sound"
same_as_one() {
  frames "$1" | cmp -s - one.frames || fail "$1's frames differ from the one-piece capture's: $(frames "$1" | diff - one.frames)"
  sound "$1" | cmp -s - one.sound || fail "$1's sound differs from the one-piece capture's"
}

# Here: two pieces side by side.
"$script" here.mkv --pieces 2 --jobs 2 "${range[@]}" 2>here.err || fail "capture-parallel: $(cat here.err)"
grep -q 'frames 140-142 of 140-146' here.err && grep -q 'frames 143-146 of 140-146' here.err ||
  fail "not pieces of 3 and 4 frames: $(cat here.err)"
same_as_one here.mkv

# On another host: ssh stands in for a program that runs the command in the
# host's login folder, through which rsync moves the files too. Like sshd it
# starts the command in a login's environment (HOME, SHELL, PATH), whatever
# the caller's: parallel's worker on the host runs the command with $SHELL.
# The host draws both pieces and keeps nothing afterwards.
mkdir bin host
cat >bin/fakessh <<EOF
#!/bin/bash
echo "\$*" >>$work/ssh.log
while [[ \$1 == -* ]]; do case \$1 in -[oplFiJ]) shift 2 ;; *) shift ;; esac; done
shift
[ "\${1:-}" = -- ] && shift
cd $work/host && exec env -i HOME=$work/host SHELL=/bin/bash PATH="\$PATH" USER=\$(id -un) bash -c "\$*"
EOF
chmod +x bin/fakessh
"$script" far.mkv --pieces 2 --sshlogin "$work/bin/fakessh farhost" "${range[@]}" 2>far.err ||
  fail "capture-parallel on a host: $(cat far.err)"
[ "$(grep -c 'rsync --server --sender.*piece-[12].mkv' ssh.log)" = 2 ] || fail "the pieces did not come from the host: $(cat ssh.log)"
[ -z "$(ls -A host)" ] || fail "left on the host: $(find host)"
grep -q "fakessh farhost drew pieces [12] [12]$" far.err || fail "the host's pieces are not said: $(cat far.err)"
same_as_one far.mkv
compgen -G '.capture-parallel.*' >/dev/null && fail "pieces left beside the output: $(ls -a)"

# Pieces that do not make one capture are not joined, and nothing is written.
for k in 1 2; do "$render" video "${range[@]}" --part $k/2 --out p$k.mkv 2>/dev/null || fail "--part $k/2"; done
"$render" video --size 160x90 --from 20 --to 22 --fps 7 --part 2/2 --out other.mkv 2>/dev/null || fail "--part 2/2 of 2 s"
"$render" video --size 320x180 --from 20 --to 21 --fps 7 --part 2/2 --out large.mkv 2>/dev/null || fail "--part 2/2 at 320x180"
# pieces | a word the message holds
while IFS='|' read -r pieces named; do
  # shellcheck disable=SC2086
  "$render" join --out joined.mkv $pieces 2>err && fail "joined: $pieces"
  [ "$(wc -l <err)" = 1 ] && grep -q "$named" err || fail "join $pieces: $(cat err)"
  [ -e joined.mkv ] && fail "join $pieces left joined.mkv"
done <<'EOF'
p1.mkv              | part 2/2 is missing
p1.mkv p1.mkv       | same part
p1.mkv other.mkv    | another capture
p1.mkv large.mkv    | another size
p1.mkv one.mkv      | not a piece
EOF
"$render" join --out joined.mkv p2.mkv p1.mkv 2>err || fail "join in another order: $(cat err)"
same_as_one joined.mkv

# A piece that fails (here: no OpenGL) stops the capture: no output, no
# pieces left.
__EGL_VENDOR_LIBRARY_DIRS=/nonexistent "$script" failed.mkv --pieces 2 "${range[@]}" 2>err &&
  fail "a failed piece was joined"
grep -q 'a piece failed' err || fail "the failed piece is not said: $(cat err)"
[ -e failed.mkv ] && fail "a failed capture left failed.mkv"
compgen -G '.capture-parallel.*' >/dev/null && fail "a failed capture left its pieces: $(ls -a)"

# Stopped while a piece is drawn: Ctrl-C (SIGINT to the script's process
# group, as a terminal sends it), or SIGTERM to the script alone. Said in one
# line with its status, and nothing left: no piece, no work folder, no
# intro-render still running.
drawing() {
  find /proc/[0-9]*/exe -maxdepth 0 -lname "$work/.capture-parallel.*/intro-render*" 2>/dev/null | grep -q .
}
# signal | whom: -PID the group, PID the script | status | message
while IFS='|' read -r signal whom expected message; do
  set -m
  "$script" stopped.mkv --pieces 2 "${range[@]}" 2>err &
  pid=$!
  set +m
  until drawing; do
    kill -0 $pid 2>/dev/null || fail "no piece was drawn to stop: $(cat err)"
    sleep 0.05
  done
  kill "-$signal" -- "${whom/PID/$pid}"
  wait $pid
  status=$?
  [ $status = "$expected" ] && [ "$(cat err)" = "capture-parallel: $message; nothing is joined" ] ||
    fail "SIG$signal: status $status: $(cat err)"
  drawing && fail "SIG$signal left an intro-render running"
  [ -e stopped.mkv ] && fail "SIG$signal left stopped.mkv"
  compgen -G '.capture-parallel.*' >/dev/null && fail "SIG$signal left the pieces: $(ls -aR .capture-parallel.*)"
done <<'EOF'
INT|-PID|130|interrupted
TERM|PID|143|ended by SIGTERM
EOF

# The renderer of INTRO_BUILD_ROOT's build when INTRO_BUILD is not set: here
# one that notes each command line it is given.
mkdir -p root/linux
printf '#!/bin/sh\necho "$*" >>%q\nexec %q "$@"\n' "$work/render.log" "$render" >root/linux/intro-render
chmod +x root/linux/intro-render
unset INTRO_BUILD
export INTRO_BUILD_ROOT=$work/root
"$script" root.mkv --pieces 2 "${range[@]}" 2>err || fail "capture-parallel with INTRO_BUILD_ROOT: $(cat err)"
[ "$(grep -c '^video --part [12]/2 ' render.log)" = 2 ] || fail "INTRO_BUILD_ROOT's intro-render did not draw: $(cat render.log)"
same_as_one root.mkv

# Refused before any work: one line, status 2 for the command line (every
# option of the capture, the output's codec and the pieces against the
# range's frames: 7 here) and 1 for an output that may not be replaced,
# which stays as it was. No piece is drawn.
echo keep >kept.mkv
: >render.log
while IFS='|' read -r expected args; do
  # The row's options come after the range's, which they replace.
  # shellcheck disable=SC2086
  set -- $args
  "$script" "$1" "${range[@]}" "${@:2}" 2>err
  status=$?
  [ $status = "$expected" ] && [ "$(wc -l <err)" = 1 ] || fail "capture-parallel $args: status $status: $(cat err)"
done <<'EOF'
2|out.avi
2|out.mkv --jobs 0
2|out.mkv --pieces two
2|out.mkv --colour red
2|out.mp4 --codec ffv1 --pieces 3
2|out.mkv --codec vp9
2|out.mkv --pieces 8
2|out.mkv --size 12x9
2|out.mkv --supersample 5
2|out.mkv --fps 7.5
2|out.mkv --to 9
1|kept.mkv
EOF
grep -v -- --check render.log && fail "a refused capture drew pieces"
[ "$(cat kept.mkv)" = keep ] || fail "capture-parallel replaced kept.mkv without --force"
compgen -G 'out.*' >/dev/null && fail "a refused capture left: $(ls out.*)"
exit 0
