#!/usr/bin/env bash
# The tools' command lines: each command's --help names all its options and
# says nothing on standard error; a refused command line is one line on
# standard error, "<program>: <reason>", naming what was refused, with exit
# status 2 and nothing on standard output. None of these needs OpenGL. Then
# --size, the show's window's size for every command that takes it, drawn
# (OpenGL, and ffmpeg for the video; exit 77 where they are missing).
#   command_line_test.sh INTRO-RENDER SONGC SYNTH-BENCH SYNTH-HASH
set -u
declare -A program=([intro-render]=$1 [songc]=$2 [synth-bench]=$3 [synth-hash]=$4)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

# PROGRAM [COMMAND] | what its --help must name
while IFS='|' read -r words names; do
  read -r name command <<<"$words"
  # shellcheck disable=SC2086
  "${program[$name]}" $command --help >out 2>err
  status=$?
  [ $status = 0 ] || fail "$words --help: exit status $status ($(cat err))"
  [ -s err ] && fail "$words --help wrote to standard error: $(cat err)"
  for n in $names; do
    grep -qe "^ *$n\b" out || fail "$words --help does not list $n: $(cat out)"
  done
done <<'EOF_HELP'
intro-render        | frame video frames join bench wav sound
intro-render frame  | --time --out --pass --size --force
intro-render video  | --out --from --to --fps --size --supersample --codec --part --force
intro-render frames | --out --from --to --fps --size --supersample --force
intro-render join   | --out --codec --force PIECE
intro-render bench  | --time --runs --size
intro-render wav    | --out --force
intro-render sound  | --png --wav --from --force
songc               | --check --hash SCORE DATADIR
synth-bench         | --threads --simd --repeat
synth-hash          | --simd --force --compare PCM
EOF_HELP

# `intro-render help` is the program's --help.
"${program[intro-render]}" --help >help.out
"${program[intro-render]}" help >help2.out || fail "intro-render help failed"
cmp -s help.out help2.out || fail "intro-render help differs from intro-render --help: $(diff help.out help2.out)"

# PROGRAM ARGUMENTS | a word the message must hold
while IFS='|' read -r words named; do
  read -r name args <<<"$words"
  # shellcheck disable=SC2086
  "${program[$name]}" $args >out 2>err
  status=$?
  [ $status = 2 ] || fail "exit status $status, not 2, for: $words ($(cat err))"
  [ "$(wc -l <err)" = 1 ] || fail "not one line of error for: $words ($(cat err))"
  grep -q "^$name: " err || fail "the message does not start with '$name: ' for: $words ($(cat err))"
  grep -qF -- "${named// /}" err || fail "the message does not name ${named// /} for: $words ($(cat err))"
  [ -s out ] && fail "wrote to standard output for: $words ($(cat out))"
done <<'EOF_REFUSED'
intro-render                                         | command
intro-render paint                                   | paint
intro-render --colour red                            | --colour
intro-render frame --time 20 --out x.png --colour red | --colour
intro-render frame --time 20                         | --out
intro-render frame --time 2e1 --out x.png            | 2e1
intro-render frame --time 20 --out x.png --pass all  | all
intro-render frame --time 20 --out x.png --size 1920 | 1920
intro-render frame --time 20 --out x.png --size 8x8  | 8x8
intro-render frame --time 20 --out x.png --size 9000x600 | 9000x600
intro-render frame --time 20 --out x.png --size 800x600x | 800x600x
intro-render frame --time 20 --out x.png --pass scene --size 1920x1080 | --size
intro-render bench --size 0x0                        | 0x0
intro-render video --out x.mkv --codec vp9           | vp9
intro-render video --out x.mkv --fps                 | --fps
intro-render frames --out seq --to                   | --to
intro-render video --out x.mkv --size 1920x          | 1920x
intro-render frames --out seq --supersample 2x       | 2x
intro-render video --out x.mkv --part 1              | --part
intro-render join --out x.mkv                        | PIECE
intro-render join --out x.mp4 --codec ffv1 a.mkv     | FFV1
intro-render bench --runs 0x3                        | 0x3
intro-render wav --out                               | --out
intro-render sound --from a.wav --wav b.wav          | --from
intro-render sound --png x.wav --wav x.wav           | x.wav
songc --bogus a.score data                           | --bogus
songc a.score                                        | DATADIR
songc a.score data more                              | more
synth-bench --bogus                                  | --bogus
synth-bench --simd sse3                              | sse3
synth-bench --repeat 0                               | --repeat
synth-bench --threads many                           | many
synth-bench --threads -1                             | -1
synth-bench --threads 0x2                            | 0x2
synth-bench --threads 65                             | 65
synth-bench --repeat 1e1                             | 1e1
synth-hash --bogus                                   | --bogus
synth-hash a.pcm b.pcm                               | b.pcm
synth-hash --simd sse3 a.pcm                         | sse3
synth-hash --compare a.pcm                           | --compare
synth-hash --compare a.pcm b.pcm --simd sse2         | --simd
synth-hash --compare a.pcm b.pcm c.pcm               | --compare
EOF_REFUSED
# --size is the window in `frame`, `video` and `bench`, and each --help says
# so: the picture and the video are the window's size, and bench measures
# the frame that window draws (the 4:3 frame as wide as a wider window's
# 16:9 picture), saying both.
for command in frame video frames bench; do
  "${program[intro-render]}" $command --help | grep -e '--size' | grep -q window ||
    fail "intro-render $command --help does not say --size is the window's"
done
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "SKIP: ffmpeg is not installed"; exit 77; }
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}'; }
# WINDOW | THE FRAME IT DRAWS
while read -r window frame; do
  "${program[intro-render]}" frame --time 20 --size "$window" --out "still-$window.png" 2>err </dev/null || {
    grep -q 'EGL\|OpenGL' err && { echo "SKIP: no OpenGL: $(cat err)"; exit 77; }
    fail "frame --size $window: $(cat err)"
  }
  [ "$(png_size "still-$window.png")" = "$window" ] || fail "frame --size $window wrote $(png_size "still-$window.png")"
  "${program[intro-render]}" video --size "$window" --from 20 --to 20.1 --fps 10 --out "video-$window.mkv" 2>err </dev/null ||
    fail "video --size $window: $(cat err)"
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "video-$window.mkv" </dev/null)
  [ "$got" = "$window" ] || fail "video --size $window wrote $got"
  "${program[intro-render]}" bench --size "$window" --runs 1 >out 2>err </dev/null || fail "bench --size $window: $(cat err)"
  grep -qx "window $window, frame $frame" out ||
    fail "bench --size $window does not measure the window's frame $frame: $(cat out)"
done <<'EOF_SIZE'
320x180 320x240
200x150 200x150
EOF_SIZE
exit 0
