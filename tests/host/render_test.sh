#!/usr/bin/env bash
# The windowless renderer's command line: a frame at 20 s, frames of other
# sizes, a frame without any font face, the per-pass costs, and arguments it must refuse without
# leaving a file behind.
#   render_test.sh INTRO-RENDER
set -u
render=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

# --force replaces an existing file.
echo old >f.png
"$render" frame --time 20 --out f.png --force || fail "frame --time 20 failed"
[ "$(identify -format '%wx%h' f.png)" = 800x600 ] || fail "f.png is not 800x600"
for band in 800x75+0+0 800x75+0+525; do
  [ "$(convert f.png -crop $band +repage -format '%[fx:int(255*maxima)]' info:)" = 0 ] ||
    fail "rows of $band are not black"
done
# Dark pixels (every channel at most 2) in a region of a picture.
dark() { convert "$1" -crop "$2" +repage -channel RGB -separate -evaluate-sequence max -threshold 1% \
           -format '%[fx:int(w*h*(1-mean)+0.5)]' info:; }
"$render" frame --time 0.5 --out early.png || fail "frame --time 0.5 failed"
[ "$(convert early.png -format '%[fx:int(255*maxima)]' info:)" = 0 ] || fail "the picture before 1 s is not black"
# At 20 s the logo panel is black off its strokes (around window x 490, y 330
# counted upwards), and so are the title glyphs below it; the strokes are not.
[ "$(dark f.png 6x6+487+266)" = 36 ] || fail "the panel at 20 s is not black"
[ "$(dark f.png 10x4+395+298)" = 0 ] || fail "the mark's centre at 20 s is black"
titles=$(dark f.png 800x60+0+384)
[ "$titles" -gt 300 ] || fail "no title glyphs cut out at 20 s ($titles dark pixels)"
"$render" frame --time 30 --out mid.png || fail "frame --time 30 failed"
stray=$(dark mid.png 800x450+0+75)
[ "$stray" -lt 50 ] || fail "the panel or titles show at 30 s ($stray dark pixels)"
"$render" frame --time 20 --pass scene --out s.png || fail "--pass scene failed"
[ "$(identify -format '%wx%h %[channels]' s.png)" = "800x600 srgba" ] || fail "s.png: $(identify s.png)"
# The coverage after the glyph passes: titles in G, greetings in B.
"$render" frame --time 1 --pass masks --out m.png || fail "--pass masks failed"
[ "$(identify -format '%wx%h %[channels]' m.png)" = "800x600 srgba" ] || fail "m.png: $(identify m.png)"
[ "$(convert m.png -crop 800x100+0+400 +repage -channel G -separate -format '%[fx:int(255*maxima)]' info:)" = 255 ] ||
  fail "no title coverage in G of m.png"

# --size: the picture as a window of that size shows it. A 16:9 size is
# filled to its edges; a wider one has black bars beside the picture, which
# is then the 800x600 window's picture unscaled.
"$render" frame --time 20 --out wide.png --size 1280x720 || fail "frame --size 1280x720 failed"
[ "$(identify -format '%wx%h %[channels]' wide.png)" = "1280x720 srgb" ] || fail "wide.png: $(identify wide.png)"
for band in 1280x1+0+0 1280x1+0+719 1x720+0+0 1x720+1279+0; do
  [ "$(convert wide.png -crop $band +repage -format '%[fx:int(255*maxima)]' info:)" != 0 ] ||
    fail "the 1280x720 picture's edge $band is black"
done
"$render" frame --time 20 --out bars.png --size 1000x450 || fail "frame --size 1000x450 failed"
for band in 100x450+0+0 100x450+900+0; do
  [ "$(convert bars.png -crop $band +repage -format '%[fx:int(255*maxima)]' info:)" = 0 ] ||
    fail "the bar $band beside the picture is not black"
done
convert f.png -crop 800x450+0+75 +repage f-picture.png
convert bars.png -crop 800x450+100+0 +repage bars-picture.png
[ "$(compare -metric AE f-picture.png bars-picture.png null: 2>&1)" = 0 ] ||
  fail "the picture between the bars is not the 800x600 window's"

# Without any font face the lettering is left out, and the user is told once.
printf '<?xml version="1.0"?>\n<fontconfig></fontconfig>\n' >nofonts.conf
FONTCONFIG_FILE=$PWD/nofonts.conf "$render" frame --time 20 --out nofonts.png 2>nofonts.err ||
  fail "frame without fonts failed: $(cat nofonts.err)"
[ "$(wc -l <nofonts.err)" = 1 ] && grep -q 'no font face found' nofonts.err ||
  fail "not one line about the missing font face: $(cat nofonts.err)"
[ "$(dark nofonts.png 800x60+0+384)" -lt 50 ] || fail "title glyphs without a font face"

# The first and the last time the clock gives are drawn.
"$render" frame --time 0.0464756 --out first.png || fail "frame at the clock's first time"
"$render" frame --time 174.0511 --out last.png || fail "frame at the clock's last time"

# bench: each pass costs its own time, never less than nothing, and the
# frame costs their sum, for the straight form and the show's program alike;
# the two drew the same bytes.
"$render" bench --runs 1 --size 800x600 >bench.out || fail "bench failed"
awk '/^(clear|noise|titles|greetings|set-up|scene|post) / {for (c = 2; c <= 3; c++) {if ($c < 0) bad = 1; sum[c] += $c}; n++}
     /^frame / {for (c = 2; c <= 3; c++) frame[c] = $c}
     END {for (c = 2; c <= 3; c++) if (sum[c] < frame[c] - 0.05 || sum[c] > frame[c] + 0.05) bad = 1; exit bad || n != 7}' \
  bench.out && grep -qx 'the two frames: the same bytes' bench.out ||
  fail "bench figures: $(cat bench.out)"

# Each refused command line: its exit status (2 for the arguments, 1 for the
# file system), a one-line message, no file made or changed. What concerns
# the output is checked before the work, so it fails even where no OpenGL
# context could be had.
echo keep >kept.png
mkdir folder.png
refuse() {
  local status=$1
  shift
  rm -rf out.png out.png.* err
  "$@" 2>err >/dev/null
  local got=$?
  [ $got = "$status" ] || fail "exit status $got, not $status, for: $* ($(cat err))"
  [ "$(wc -l <err)" -eq 1 ] || fail "not one line of error for: $* ($(cat err))"
  # A failure of the file system names the file.
  [ $status = 1 ] && ! grep -qe "${*: -1}\|${*: -2:1}" err && fail "the message does not name the output: $(cat err)"
  ls -d out.png* missing/out.png kept.png.* folder.png/* 2>/dev/null | grep -q . && fail "left a file behind: $*"
  [ "$(cat kept.png)" = keep ] || fail "changed the existing file: $*"
  return 0
}
while read -r status args; do
  # shellcheck disable=SC2086
  refuse "$status" env __EGL_VENDOR_LIBRARY_DIRS=/nonexistent "$render" $args
done <<'EOF'
2
2 paint
2 frame --out out.png
2 frame --time --out out.png
2 frame --time 2x --out out.png
2 frame --time nan --out out.png
2 frame --time 0x10 --out out.png
2 frame --time 1e300 --out out.png
2 frame --time 2e1 --out out.png
2 frame --time -1 --out out.png
2 frame --time 0.04 --out out.png
2 frame --time 174.06 --out out.png
2 frame --time 200 --out out.png
2 frame --time 20
2 frame --time 20 --out out.png --pass glyphs
2 frame --time 20 --out out.png --colour red
2 bench --runs 0
2 bench --time 0x3c
1 frame --time 20 --out missing/out.png
1 frame --time 20 --out /proc/out.png
1 frame --time 20 --out kept.png
1 frame --time 20 --out folder.png --force
EOF
exit 0
