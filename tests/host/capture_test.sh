#!/usr/bin/env bash
# Captures of the show: a two-second video at 10 fps against the song and
# the single-frame renderer, a PNG sequence, frames read back while the
# next is drawn, the first 16 ms of the sound
# from several starts, the H.264 level and bit rate, an MP4 file named so, a small
# H.264 capture of another size against the renderer's frames of that size,
# frames drawn larger and averaged down, outputs that cannot be written
# whole, interruptions, and the command lines that must be refused without
# leaving a file behind.
#   capture_test.sh INTRO-RENDER
set -u
render=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

# The music time of a frame, as the capture's summary line reports it.
first_time() { sed -n 's/.*music time \([0-9.e+-]*\) to .*/\1/p' "$1"; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

# A PNG sequence: two frames from 20 s; the first is the frame at its music time.
"$render" frames --from 20 --to 20.2 --fps 10 --out seq 2>frames.err || fail "frames: $(cat frames.err)"
[ "$(ls seq)" = "$(printf 'frame-000000.png\nframe-000001.png')" ] || fail "sequence: $(ls seq)"
# --force into a used folder: the new sequence replaces the earlier frames,
# other files stay.
mkdir used
touch used/frame-000000.png used/frame-000007.png used/notes.txt
"$render" frames --from 20 --to 20.1 --fps 10 --out used --force 2>used.err || fail "frames --force: $(cat used.err)"
[ "$(ls used)" = "$(printf 'frame-000000.png\nnotes.txt')" ] || fail "used folder: $(ls used)"
[ -s used/frame-000000.png ] || fail "the earlier frame 0 was kept"
t0=$(first_time frames.err)
[ -n "$t0" ] || fail "no music time in: $(cat frames.err)"
"$render" frame --time "$t0" --out single.png || fail "frame --time $t0"
same_picture seq/frame-000000.png single.png || fail "frame 0 of the sequence differs from frame --time $t0"

# Two seconds at 10 fps from 20 s.
"$render" video --from 20 --to 22 --fps 10 --out cap.mkv 2>video.err || fail "video: $(cat video.err)"
ls cap.mkv.* 2>/dev/null | grep -q . && fail "temporary files left beside the video"
probe=$(ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,nb_read_frames,sample_rate,channels \
          -of compact=p=0:nk=1 cap.mkv)
[ "$(sed -n 1p <<<"$probe")" = "video|800|600|20" ] || fail "video stream: $probe"
[ "$(sed -n 2p <<<"$probe" | cut -d'|' -f1-3)" = "audio|44100|2" ] || fail "audio stream: $probe"
[ "$(first_time video.err)" = "$t0" ] || fail "the video starts at music time $(first_time video.err), not $t0"
ffmpeg -v error -i cap.mkv -frames:v 1 -pix_fmt rgb24 video0.png || fail "cannot decode the first video frame"
same_picture video0.png single.png || fail "frame 0 of the video differs from frame --time $t0"

# Its sound is the song's stereo frames 882,000 to 969,999, bit for bit.
ffmpeg -v error -i cap.mkv -map 0:a -f s16le -acodec pcm_s16le sound.raw || fail "cannot decode the sound"
[ "$(stat -c %s sound.raw)" = 352800 ] || fail "the sound holds $(stat -c %s sound.raw) bytes, not 2 s"
"$render" wav --out song.wav || fail "wav"
tail -c +$((44 + 882000 * 4 + 1)) song.wav | head -c 352800 >expected.raw
cmp -s sound.raw expected.raw || fail "the video's sound differs from the song"

# Frames read back while the next is drawn, through a ring of three
# buffers: each of seven frames of a video is, byte for byte, the frame that
# a capture of it alone writes.
"$render" video --size 160x120 --from 20 --to 20.7 --fps 10 --out ring.mkv 2>ring.err || fail "video: $(cat ring.err)"
md5s() { ffmpeg -nostdin -v error -i "$1" -map 0:v -pix_fmt rgb24 -f framemd5 - | awk -F', *' '!/^#/ {print $NF}'; }
md5s ring.mkv >ring.md5
[ "$(wc -l <ring.md5)" = 7 ] || fail "ring.mkv holds $(wc -l <ring.md5) frames, not 7"
for k in 0 1 2 3 4 5 6; do
  "$render" frames --size 160x120 --from "20.$k" --to "20.$((k + 1))" --fps 10 --out "one$k" 2>one.err ||
    fail "frames from 20.$k s: $(cat one.err)"
  [ "$(md5s "one$k/frame-000000.png")" = "$(sed -n "$((k + 1))p" ring.md5)" ] ||
    fail "frame $k of ring.mkv is not the frame drawn alone at its time"
done

# The first 16 ms of a capture's sound are the song's: the first 706 stereo
# frames of a capture starting at 0 s, in the middle of the song and just
# after a loud onset, decoded, against the song. FLAC is exact; AAC within
# its loss: at most 917 measured here, where the encoder coding the sudden
# start in its first frame departed by 2,904 to 8,486 in the left channel.
# H.264 in Matroska has FLAC beside it (AAC there started 1,024 frames late).
# START SECONDS | FIRST STEREO FRAME (floor(44100 k / 10)) | FILE | MOST DEPARTURE | CODEC
while read -r start frame file most codec; do
  "$render" video --size 64x48 --fps 10 --from "$start" --to "$(awk "BEGIN {print $start + 0.2}")" --out "$file" \
    --codec "$codec" 2>start.err || fail "video from $start s: $(cat start.err)"
  ffmpeg -nostdin -v error -i "$file" -map 0:a -f s16le -ac 2 - 2>/dev/null | head -c $((706 * 4)) | od -An -v -td2 -w4 >got.txt
  tail -c +$((44 + frame * 4 + 1)) song.wav | head -c $((706 * 4)) | od -An -v -td2 -w4 >want.txt
  [ "$(wc -l <got.txt)" = 706 ] || fail "$file holds $(wc -l <got.txt) stereo frames of sound, not 706 or more"
  departure=$(paste got.txt want.txt |
                awk '{for (c = 1; c <= 2; c++) {d = $c - $(c + 2); if (d < 0) d = -d; if (d > m) m = d}} END {print m + 0}')
  [ "$departure" -le "$most" ] || fail "the first 16 ms of $file depart from the song by $departure (at most $most)"
done <<'EOF_START'
0 0 start0.mkv 0 ffv1
99.5 4387950 start99.mkv 0 ffv1
97 4277700 start97-h264.mkv 0 h264
0 0 start0.mp4 1500 h264
97 4277700 start97.mp4 1500 h264
99.5 4387950 start99.mp4 1500 h264
EOF_START

# The H.264 video states the lowest level that takes its size and rate, and
# keeps within that level's bit rate: no second of it holds more than the
# level's rate for the High profile (1.25 times the table's). Without a cap
# the CIF capture's first second held 1.72 Mbit in a stream that said
# level 1.3 (960 kbit/s).
# SIZE FPS FROM TO | LEVEL (ffprobe's, 10 times it) | THE TABLE'S RATE, KBIT/S
while read -r size fps from to level rate; do
  "$render" video --size "$size" --fps "$fps" --from "$from" --to "$to" --out level.mp4 --force 2>level.err ||
    fail "video --size $size --fps $fps: $(cat level.err)"
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=level -of csv=p=0 level.mp4 </dev/null)
  [ "$got" = "$level" ] || fail "$size at $fps fps states level $got, not $level"
  peak=$(ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,size -of csv=p=0 level.mp4 </dev/null |
           awk -F, '{t[NR] = $1; s[NR] = $2}
                    END {for (i = 1; i <= NR; i++) {b = 0; for (j = i; j <= NR && t[j] < t[i] + 1; j++) b += 8 * s[j]
                                                    if (b > m) m = b}
                         print m + 0}')
  [ "$peak" -le $((rate * 1250)) ] || fail "$size at $fps fps holds $peak bits in one second, above level $level's $((rate * 1250))"
done <<'EOF_LEVEL'
352x288 15 0 2 12 384
800x600 60 30 30.1 32 20000
1920x1080 60 30 30.05 42 50000
EOF_LEVEL

# The container follows the name: .mp4 without --codec is MP4 with H.264.
"$render" video --from 20 --to 20.4 --fps 5 --out clip.mp4 2>mp4.err || fail "video to .mp4: $(cat mp4.err)"
probe=$(ffprobe -v error -show_entries format=format_name:stream=codec_name -of compact=p=0:nk=1 clip.mp4)
grep -q '^h264$' <<<"$probe" && grep -q 'mp4' <<<"$probe" || fail "clip.mp4 holds: $probe"

# --size: one second at 5 fps as an upload would be, H.264 High in yuv420p
# tagged BT.709 with AAC, against the renderer's own frames of that size.
"$render" video --size 320x180 --from 20 --to 21 --fps 5 --out small.mp4 2>small.err || fail "video --size: $(cat small.err)"
probe=$(ffprobe -v error -count_frames -show_entries \
          stream=codec_name,profile,width,height,pix_fmt,color_space,nb_read_frames,sample_rate,channels,bit_rate \
          -of compact=p=0 small.mp4)
grep -qx 'codec_name=h264|profile=High|width=320|height=180|pix_fmt=yuv420p|color_space=bt709|.*|nb_read_frames=5' \
  <<<"$probe" || fail "small.mp4's video: $probe"
audio=$(grep '^codec_name=aac' <<<"$probe") || fail "small.mp4 holds no AAC: $probe"
grep -q '|sample_rate=44100|channels=2|bit_rate=' <<<"$audio" || fail "small.mp4's sound: $audio"
[ "$(sed 's/.*bit_rate=\([0-9]*\).*/\1/' <<<"$audio")" -ge 192000 ] || fail "small.mp4's sound is below 192 kbit/s: $audio"
"$render" frames --size 320x180 --from 20 --to 21 --fps 5 --out small 2>small-frames.err ||
  fail "frames --size: $(cat small-frames.err)"
t0=$(first_time small-frames.err)
"$render" frame --time "$t0" --size 320x180 --out small0.png || fail "frame --size 320x180"
same_picture small/frame-000000.png small0.png || fail "frame 0 of frames --size differs from frame --size"
# The lossy frames against the lossless ones, both in the video's own form
# (BT.709 luma): every frame at least 25 dB. Measured here 27.3 to 32.0 dB
# within level 1.1's rate (192 kbit/s; 30.5 to 36.6 dB when the second held
# 264 kbit, above the level); a frame off by one in time or upside down
# comes to 17 to 20 dB.
ffmpeg -v error -i small.mp4 -framerate 5 -i small/frame-%06d.png -lavfi \
  "[0:v]format=yuv420p[a];[1:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv420p[b];[a][b]psnr=stats_file=psnr.log" \
  -f null - || fail "cannot compare small.mp4 with its frames"
[ "$(wc -l <psnr.log)" = 5 ] || fail "small.mp4 compares with $(wc -l <psnr.log) frames, not 5"
awk '{sub(/.*psnr_y:/, ""); if ($1 + 0 < 25) bad = 1} END {exit bad}' psnr.log ||
  fail "small.mp4 is more than the codec's loss from the renderer's frames: $(cat psnr.log)"

# --supersample 2: the frame drawn at twice the size, each 2x2 box averaged
# in linear light, within a level of ImageMagick's mean of the same boxes.
"$render" frames --size 160x90 --supersample 2 --from 20 --to 20.2 --fps 5 --out super 2>super.err ||
  fail "frames --supersample: $(cat super.err)"
"$render" frame --time "$(first_time super.err)" --size 320x180 --out double.png || fail "frame --size 320x180"
convert double.png -colorspace RGB -filter box -resize 160x90 -colorspace sRGB averaged.png
[ "$(identify -format '%wx%h' super/frame-000000.png)" = 160x90 ] || fail "the supersampled frame: $(identify super/frame-000000.png)"
error=$(compare -metric PAE super/frame-000000.png averaged.png null: 2>&1)
[ "${error%% *}" -le 257 ] || fail "the supersampled frame is not the mean of its boxes in light: $error"

# What cannot be written whole is not left at all: a file-size limit makes
# the writes fail (ffmpeg's failure shows only when it writes the trailer,
# and it then exits with 0).
while read -r name args; do
  rm -f err
  # shellcheck disable=SC2086
  (ulimit -f 300; exec "$render" $args --out "$name") 2>err >/dev/null && fail "accepted, with the size limit: $args"
  [ "$(wc -l <err)" -eq 1 ] || fail "not one line of error, with the size limit: $args ($(cat err))"
  ls -d "$name"* 2>/dev/null | grep -q . && fail "left a file behind with the size limit: $(ls -d "$name"*)"
done <<'EOF'
full.mkv video --from 20 --to 20.4 --fps 5
full.wav wav
EOF

# Interrupted, whatever the signal: nothing is left, no ffmpeg runs on, and
# the status is the signal's. Each is sent once the command has claimed its
# output (and, for the video, started ffmpeg).
while read -r signal name started args; do
  # shellcheck disable=SC2086
  "$render" $args --out "$name" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do
    case $started in
      ffmpeg) pgrep -P $pid ffmpeg >/dev/null && break ;;
      *) compgen -G "$started" >/dev/null && break ;;
    esac
    kill -0 $pid 2>/dev/null || fail "$args ended before the $signal"
    sleep 0.1
  done
  kill -s "$signal" $pid
  wait $pid
  status=$?
  [ $status = $((128 + $(kill -l "$signal"))) ] || fail "status $status after SIG$signal: $args"
  ls -d "$name"* 2>/dev/null | grep -q . && fail "left behind after SIG$signal: $(ls -d "$name"*)"
  pgrep -f "ffmpeg.*$name" >/dev/null && fail "ffmpeg still runs after SIG$signal"
done <<'EOF'
HUP hup.mkv ffmpeg video --from 20 --to 22 --fps 10
INT int.wav int.wav.part* wav
TERM term term.part*/frame-000000.png frames --from 20 --to 22 --fps 10
EOF

# Refused: a one-line message, a non-zero status, and no file created or changed.
echo keep >kept.mkv
refuse() {
  rm -f err
  "$@" 2>err >/dev/null && fail "accepted: $*"
  [ "$(wc -l <err)" -eq 1 ] || fail "not one line of error for: $* ($(cat err))"
  [ "$(cat kept.mkv)" = keep ] || fail "changed the existing file: $*"
  ls | grep -Eq '^(out\.(mkv|avi|mp4)|.*\.part[0-9]+)' && fail "left a file behind: $*"
  [ -z "$(ls folder.mkv 2>/dev/null)" ] || fail "wrote into the folder: $*"
  return 0
}
mkdir folder.mkv
refuse "$render" video --from 20 --to 21 --fps 10 --out kept.mkv
refuse env __EGL_VENDOR_LIBRARY_DIRS=/nonexistent "$render" video --from 20 --to 21 --out folder.mkv --force
refuse "$render" video --from 20 --to 21 --out out.avi
refuse "$render" video --codec ffv1 --from 20 --to 21 --out out.mp4
refuse "$render" frames --from 20 --to 21 --out seq
refuse "$render" frames --from 20 --to 21 --out kept.mkv
refuse "$render" wav --out kept.mkv
refuse "$render" sound --wav kept.mkv
refuse "$render" sound --png kept.mkv
refuse "$render" video --from 5 --to 4 --out out.mkv
refuse "$render" video --from -1 --to 1 --out out.mkv
refuse "$render" video --to 200 --out out.mkv
refuse "$render" video --from 1 --to 1.01 --fps 10 --out out.mkv
refuse "$render" video --fps 0 --out out.mkv
refuse "$render" video --fps 2.5 --out out.mkv
refuse "$render" video --codec vp9 --out out.mkv
refuse "$render" video --from 20
refuse "$render" video --from 20 --to 21 --out missing/out.mkv
refuse "$render" video --from 20 --to 21 --out /proc/out.mkv
refuse env PATH=/nonexistent "$render" video --from 20 --to 21 --out out.mkv
refuse "$render" frames --fps 0 --out seq2
refuse "$render" video --from 20 --to 21 --supersample 5 --out out.mkv
refuse "$render" video --from 20 --to 21 --supersample 1.5 --out out.mkv
refuse "$render" video --from 20 --to 21 --size 4100x2160 --supersample 2 --out out.mkv
refuse "$render" frames --from 20 --to 21 --size 3000x2000 --supersample 3 --out seq2
refuse "$render" video --from 20 --to 21 --part 1/2 --out out.mp4
refuse "$render" video --from 20 --to 21 --part 1/2 --codec h264 --out out.mkv
refuse "$render" video --from 20 --to 21 --fps 7 --part 8/8 --out out.mkv
refuse "$render" video --from 20 --to 21 --part 3/2 --out out.mkv
refuse "$render" video --from 20 --to 21 --part 1-2 --out out.mkv
[ -e seq2 ] && fail "frames made a folder for a refused command"
exit 0
