#!/usr/bin/env bash
# What the tools leave on disk: an output appears under its name only when
# complete, an existing file is replaced only with --force, and a command
# that fails leaves nothing behind (and changes no file that was there);
# each failure is one line on standard error with exit status 1. None of
# these needs OpenGL.
#   output_test.sh INTRO-RENDER SYNTH-HASH SONGC SCORE DATADIR
set -u
render=$1 synthhash=$2 songc=$3 score=$4 data=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"
command -v sox >/dev/null || { echo "SKIP: sox is not installed; intro-render sound --png needs it"; exit 77; }

# The names a run may leave: the outputs and anything beside them.
leftovers() { ls -d "$@" ./*.part* ./*/*.part* ./*.new ./*/*.new 2>/dev/null; }
# A field of a table below without the spaces around it.
trim() { local v=${1#"${1%%[! ]*}"}; printf '%s' "${v%"${v##*[! ]}"}"; }

# A sox that draws nothing: it fails, or it writes its picture and then
# puts a file or a folder under the name the picture is moving to, as
# another program might meanwhile.
mkdir fakesox nosox
cat >fakesox/sox <<'EOF'
#!/bin/bash
while [ $# -gt 0 ] && [ "$1" != -o ]; do shift; done
out=$2 final=${2%.part*}
case $FAKE_SOX in
  fail) echo "sox FAIL formats: no handler for this" >&2; exit 2 ;;
  taken) echo png >"$out"; echo other >"$final" ;;
  folder) echo png >"$out"; mkdir "$final" ;;
esac
EOF
chmod +x fakesox/sox
# The PATH of the runs holds only these programs.
ln -s "$(command -v mkdir)" fakesox/mkdir

# intro-render sound with both outputs: each failure leaves neither, and an
# earlier WAV kept with --force is still there.
# PATH | FAKE_SOX | earlier s.wav | options | a word the message holds | s.png afterwards
while IFS='|' read -r path mode earlier options named png; do
  path=$(trim "$path") mode=$(trim "$mode") earlier=$(trim "$earlier") options=$(trim "$options")
  named=$(trim "$named") png=$(trim "$png")
  rm -rf s.wav s.png ./*.part* err out
  [ -n "$earlier" ] && echo "$earlier" >s.wav
  # shellcheck disable=SC2086
  PATH=$work/$path FAKE_SOX=$mode "$render" sound --wav s.wav --png s.png $options >out 2>err
  status=$?
  case="sound with PATH=$path FAKE_SOX=$mode $options"
  [ $status = 1 ] || fail "exit status $status, not 1: $case ($(cat err))"
  [ "$(wc -l <err)" = 1 ] && grep -q "^intro-render: .*$named" err || fail "not one line naming $named: $case ($(cat err))"
  if [ -n "$earlier" ]; then
    [ "$(cat s.wav)" = "$earlier" ] || fail "the earlier s.wav was not kept: $case"
  else
    [ -e s.wav ] && fail "s.wav was left behind: $case"
  fi
  case $png in
    none) [ -e s.png ] && fail "s.png was left behind: $case" ;;
    other) [ "$(cat s.png)" = other ] || fail "the file that appeared as s.png was not kept: $case" ;;
    folder) [ -d s.png ] && [ -z "$(ls -A s.png)" ] || fail "the folder that appeared as s.png was changed: $case" ;;
  esac
  leftovers | grep -q . && fail "left $(leftovers | tr '\n' ' ')behind: $case"
done <<'EOF'
nosox   |       |     |         | sox                       | none
fakesox | fail  |     |         | sox could not draw        | none
fakesox | fail  | old | --force | sox could not draw        | none
fakesox | taken |     |         | appeared meanwhile        | other
fakesox | folder| old | --force | s.png                     | folder
EOF
# Without sox nothing was rendered: the figures come after the checks.
PATH=$work/nosox "$render" sound --wav s.wav --png s.png >out 2>/dev/null
[ -s out ] && fail "sound rendered the song before finding sox missing"

# Both outputs appear when both are complete.
rm -rf s.wav s.png
"$render" sound --wav s.wav --png s.png >/dev/null 2>err || fail "sound --wav --png failed: $(cat err)"
[ "$(stat -c %s s.wav)" = $((44 + 4 * 7667712)) ] || fail "s.wav holds $(stat -c %s s.wav) bytes"
[ "$(identify -format '%m' s.png 2>/dev/null)" = PNG ] || fail "s.png is not a PNG picture"
leftovers | grep -q . && fail "left $(leftovers | tr '\n' ' ')beside the outputs"

# synth-hash: its PCM dump is the played part of MusBuf, written whole or
# not at all.
# earlier song.pcm | limit of a file's size (blocks of 512 bytes) | options | a word the message holds
mkdir folder.pcm
while IFS='|' read -r earlier limit options named; do
  earlier=$(trim "$earlier") limit=$(trim "$limit") options=$(trim "$options") named=$(trim "$named")
  rm -f song.pcm ./*.part* err
  [ -n "$earlier" ] && echo "$earlier" >song.pcm
  # shellcheck disable=SC2086
  (ulimit -f "$limit" && exec "$synthhash" $options) >/dev/null 2>err
  status=$?
  case="synth-hash $options with a limit of $limit blocks"
  [ $status = 1 ] || fail "exit status $status, not 1: $case ($(cat err))"
  # Besides the line that says how the song was rendered.
  grep -v '^rendered with ' err >errors
  [ "$(wc -l <errors)" = 1 ] && grep -q "^synth-hash: .*$named" errors || fail "not one line naming $named: $case ($(cat err))"
  if [ -n "$earlier" ]; then
    [ "$(cat song.pcm)" = "$earlier" ] || fail "the earlier song.pcm was changed: $case"
  else
    [ -e song.pcm ] && fail "song.pcm was left behind: $case"
  fi
  [ -z "$(ls -A folder.pcm)" ] || fail "the folder folder.pcm was filled: $case"
  leftovers | grep -q . && fail "left $(leftovers | tr '\n' ' ')behind: $case"
done <<'EOF'
old | unlimited | song.pcm                 | --force
    | 1000      | song.pcm                 | cannot write
old | 1000      | --force song.pcm         | cannot write
    | unlimited | missing/song.pcm         | missing/song.pcm
    | unlimited | --force folder.pcm       | folder
EOF
# The dump is whole; with --force it replaces an earlier one; two renders
# are the same sample for sample.
rm -f song.pcm
echo old >again.pcm
"$synthhash" song.pcm >hash.out 2>err || fail "synth-hash song.pcm failed: $(cat err)"
"$synthhash" --force again.pcm >/dev/null 2>err || fail "synth-hash --force again.pcm failed: $(cat err)"
[ "$(stat -c %s song.pcm)" = $((4 * 7667712)) ] || fail "song.pcm holds $(stat -c %s song.pcm) bytes"
"$synthhash" --compare song.pcm again.pcm >/dev/null || fail "the dump written with --force differs"
grep -q "^MusBuf hash (FNV-1a 64, $((4 * 7667712)) bytes): [0-9a-f]\{16\}$" hash.out || fail "no hash line: $(cat hash.out)"
leftovers | grep -q . && fail "left $(leftovers | tr '\n' ' ')beside the dumps"

# songc: the streams it writes into DATADIR, and with --hash their hash,
# appear together; when one cannot be written (a folder under its name), no
# file there changes.
# options | the file that is a folder
while read -r options folder; do
  [ -z "$folder" ] && folder=$options options=
  rm -rf data && mkdir data
  echo old >data/notelen.inc
  mkdir "data/$folder"
  # shellcheck disable=SC2086
  "$songc" $options "$score" data >/dev/null 2>err
  status=$?
  case="songc $options with a folder for $folder"
  [ $status = 1 ] || fail "exit status $status, not 1: $case ($(cat err))"
  [ "$(wc -l <err)" = 1 ] && grep -q "^songc: .*$folder" err || fail "not one line naming $folder: $case ($(cat err))"
  [ "$(cat data/notelen.inc)" = old ] || fail "notelen.inc was changed: $case"
  [ -z "$(ls -A "data/$folder")" ] || fail "the folder $folder was filled: $case"
  leftovers | grep -q . && fail "left $(leftovers | tr '\n' ' ')behind: $case"
done <<'EOF'
notesamp.inc
--hash song.hash
EOF
rmdir data/song.hash
"$songc" "$score" data >/dev/null 2>err || fail "songc failed: $(cat err)"
for f in notelen.inc notesamp.inc; do
  cmp -s "data/$f" "$data/$f" || fail "songc wrote a $f that differs from $data/$f"
done
"$songc" --check "$score" data 2>err || fail "songc --check after songc: $(cat err)"
leftovers | grep -q . && fail "songc left $(leftovers | tr '\n' ' ')behind"
exit 0
