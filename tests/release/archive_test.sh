#!/usr/bin/env bash
# The release archive as scripts/release writes it, opened and checked file
# by file against the builds it was made from:
#   - its entries are stamped with the commit's time, with fixed permissions
#     and no extra fields (no owner's ids, no further times)
#   - the same builds give the same archive byte for byte when packed again
#     with another umask and, as root, by another user; its files are the
#     five expected, in their order, and nothing else
#   - the Windows shows are the build's, byte for byte; the Linux show is the
#     build's stripped, with no symbols or debugging information left
#   - the info text states each file's size, and the packed shows' make-up
#     as the build reported it
#   - the info text is headed by the production's name, which the show's
#     title card displays, its type, group, code and music credits and the
#     commit's date
#   - the Debian packages it names are installed, and they (with a bare
#     system's required packages and what they all depend on) own every
#     library the Linux show links and every one it has loaded once its
#     first frame is on a virtual X server, where Escape then ends it with 0
#   - the screenshot is a 1920x1080 PNG equal to the picture intro-render
#     draws now at the music time the info text states
# With "bare", the archive's Linux show runs on a bare system instead: a
# root holding only the files of the packages named, of a bare system's
# required and essential packages and of all they depend on (hard links to
# this system's files), entered with chroot in a mount namespace of its
# own. There it draws its first frame with its lettering on a virtual X
# server, and Escape ends it with 0.
#   archive_test.sh archive|bare SOURCE LINUX_BUILD WIN32_BUILD
# Skipped (77) where the Linux build is missing beside the Windows one,
# "bare" where no root can be entered (not root, no mount namespaces), and
# "archive", after its other checks, where it cannot pack as another user
# (not root, or that user cannot read the checkout).
set -u
mode=$1 src=$2 linux=$3 win32=$4
if [ "$mode" = bare ] && ! { [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; }; then
  echo "SKIP: a bare root is entered with chroot in a mount namespace, which needs root"
  exit 77
fi
for f in "$linux/intro" "$linux/intro-render"; do
  if [ ! -x "$f" ]; then
    echo "SKIP: no $f: the archive holds the Linux build, which is not there (build the linux preset first, as ./test does)"
    exit 77
  fi
done
. "$src/tests/lib/xserver.sh"
# Every path the command is given has a space in it.
show_workspace "${TMPDIR:-/tmp}/release test.XXXXXX"

ln -s "$(cd "$linux" && pwd)" "$work/linux build"
ln -s "$(cd "$win32" && pwd)" "$work/win32 build"
# make_archive OUT LINUX_BUILD WIN32_BUILD UMASK [RUNNER...]: the archive
# packed from those builds into OUT with that umask, through RUNNER where
# given (as another user); prints its path.
make_archive() {
  local out=$1 linux_build=$2 win32_build=$3 mask=$4
  shift 4
  "$@" bash -c 'umask "$1" && shift && exec "$@"' umask "$mask" \
    "$src/scripts/release" --pack "$linux_build" "$win32_build" "$out" >"$out.out" 2>&1 ||
    { cat "$out.out"; fail "scripts/release --pack failed"; }
  tail -n 1 "$out.out"
}
zip=$(make_archive "$work/out a" "$work/linux build" "$work/win32 build" 022) || exit 1
# The checkout's git, trusted whoever owns it, as scripts/release trusts it.
src_git=(git -c safe.directory="$(cd "$src" && pwd -P)" -C "$src")
[ -f "$zip" ] || fail "scripts/release printed no archive: $zip"
x=$work/x
mkdir "$x"
(cd "$x" && unzip -q "$zip") || fail "could not unpack the archive"
text=$x/README.txt

# The packages the info text names, and what a bare system installing them
# has: its required and essential packages, the named ones, and everything
# these depend on (in $work/closure).
read -r -a packages <<<"$(sed -n 's/.*apt-get install --no-install-recommends //p' "$text")"
[ ${#packages[@]} -gt 0 ] || fail "README.txt names no packages for the Linux show"
base=$(dpkg-query -W -f='${Package} ${Priority} ${Essential}\n' |
       awk '$2 == "required" || $3 == "yes" {print $1}' | sort -u)
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${packages[@]}" $base 2>/dev/null |
  grep -v '^[ <]' | sed 's/:.*//' | sort -u >"$work/closure"
grep -qxF libc6 "$work/closure" || fail "the packages' dependencies could not be listed"
native=$(dpkg --print-architecture)

# The show, started with COMMAND..., up to its first frame on a virtual X
# server: its window, then the 16:9 picture between black bands.
band_max() { convert "$work/shot.png" -crop "$1" +repage -format '%[fx:int(255*maxima)]' info:; }
show_first_frame() {
  xvfb_start "$work" || fail "Xvfb did not start"
  "$@" >"$work/show.out" 2>"$work/show.err" &
  show=$!
  window=$(show_window $show) || fail "no window titled Intro"
  for _ in $(seq 600); do
    kill -0 $show 2>/dev/null || fail "the show ended by itself"
    if import -window "$window" "$work/shot.png" 2>/dev/null &&
       [ "$(band_max 800x75+0+0)" = 0 ] && [ "$(band_max 800x75+0+525)" = 0 ] &&
       [ "$(band_max 800x450+0+75)" != 0 ]; then
      return 0
    fi
    sleep 0.5
  done
  fail "no frame was presented"
}
# Escape ends the show with 0.
show_escape() {
  grep -q 'no font face' "$work/show.err" && fail "the show found no font face"
  xdotool key Escape || fail "could not press Escape"
  show_await_end 120 Escape
}

if [ "$mode" = bare ]; then
  # The root: each package's files (dpkg -L), linked where this system's
  # files lie on the same file system, else copied; /bin, /lib and /sbin
  # are links into /usr, as on Debian 12.
  root="$work/bare root"
  mkdir -p "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib" "$root/usr/lib64" "$root/proc" "$root/dev" "$root/tmp/.X11-unix"
  for d in bin sbin lib lib64; do ln -s usr/$d "$root/$d"; done
  link=-l
  [ "$(stat -c %d /usr)" = "$(stat -c %d "$work")" ] || link=
  while read -r p; do
    if dpkg-query -W -f='${db:Status-Abbrev}' "$p:$native" 2>/dev/null | grep -q '^ii'; then p=$p:$native; fi
    dpkg-query -L "$p" 2>/dev/null
  done <"$work/closure" | while read -r f; do
    [ -L "$f" ] || [ -f "$f" ] && printf '%s\0' "$f"
  done | sort -zu | xargs -0 cp -a $link --parents -t "$root" 2>"$work/cp.err"
  [ -x "$root/usr/sbin/ldconfig" ] && [ -e "$root/usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0" ] ||
    fail "the bare root lacks ldconfig or SDL: $(head -n 5 "$work/cp.err")"
  chroot "$root" /sbin/ldconfig || fail "ldconfig failed in the bare root"
  cp "$x/intro" "$root/intro"
  show_first_frame unshare -m --propagation private bash -c \
    'mount -t proc proc "$1/proc" && mount --bind /dev "$1/dev" && mount --bind /tmp/.X11-unix "$1/tmp/.X11-unix" &&
     exec chroot "$1" env -i DISPLAY="$DISPLAY" HOME=/ PATH=/usr/bin /intro' bare "$root"
  show_escape
  echo "ok: on a bare root of $(wc -l <"$work/closure") packages the archive's intro drew its first frame and ended on Escape"
  exit 0
fi

# Each entry stamped with the commit's time (zip keeps times in steps of
# 2 s and rounds odd seconds up; outside a checkout the stamp is
# 1980-01-01, the earliest time zip keeps), with its fixed permissions, and
# without extra fields, in the central directory as in its local header:
# no owner's ids, no time but the stamp.
stamp=$("${src_git[@]}" log -1 --format=%ct HEAD 2>/dev/null) || stamp=315532800
modes="README.txt -rw-r--r-- intro.exe -rwxr-xr-x intro-fullscreen.exe -rwxr-xr-x intro -rwxr-xr-x screenshot.png -rw-r--r-- "
listed=
while read -r entry mode when; do
  t=$(date -u -d "${when:0:8} ${when:9:2}:${when:11:2}:${when:13:2}" +%s) || fail "unreadable time $when of $entry"
  [ $((t - stamp)) -ge -1 ] && [ $((t - stamp)) -le 1 ] ||
    fail "$entry is stamped $when UTC, $((t - stamp)) s off the commit's time $(date -u -d "@$stamp" +%Y%m%d.%H%M%S)"
  listed+="$entry $mode "
done < <(TZ=UTC zipinfo -T "$zip" | awk '$1 ~ /^[-dl]/ && NF == 8 {print $8, $1, $7}')
[ "$listed" = "$modes" ] || fail "the archive's entries and permissions are $listed, not $modes"
details=$(zipinfo -v "$zip")
central=$(awk '/length of extra field:/ {printf "%s ", $5}' <<<"$details")
[ "$central" = "0 0 0 0 0 " ] ||
  fail "the entries' extra fields hold $central bytes: $(grep -i 'subfield with ID' <<<"$details" | sort -u | tr -s ' \n' ' ')"
for offset in $(awk '/offset of local header from start of archive:/ {print $NF}' <<<"$details"); do
  [ "$(od -An -tu2 --endian=little -j $((offset + 28)) -N2 "$zip" | tr -d ' ')" = 0 ] ||
    fail "the local header at $offset has an extra field"
done
echo "ok: each entry is stamped $(date -u -d "@$stamp" '+%F %T') UTC, with its permissions and no extra field"

# The archive again from the same builds with umask 077 (the first was
# packed with 022) and, where the test runs as root, by another user: an
# unused user id (setpriv needs no entry in the user database) with an
# empty home of its own, packing copies of the builds it can read from the
# checkout that it does not own. The same bytes, the same name.
other=$work/other
no_other=
mkdir "$other" "$other/home" "$other/linux build" "$other/win32 build"
cp -p "$linux/intro" "$linux/intro-render" "$other/linux build/"
cp -p "$win32/intro.exe" "$win32/intro-fullscreen.exe" "$win32/intro.exe.size" "$win32/intro-fullscreen.exe.size" \
  "$other/win32 build/"
runner=()
if [ "$(id -u)" != 0 ]; then
  no_other="packing as another user needs root, to switch users"
else
  for uid in $(seq 64000 64999); do
    getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || break
  done
  chmod 0711 "$work"
  chmod -R a+rX "$other"
  chown -R "$uid:$uid" "$other"
  runner=(env HOME="$other/home" setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  if ! "${runner[@]}" test -x "$src/scripts/release"; then
    no_other="user $uid cannot run $src/scripts/release"
  elif [ "$("${runner[@]}" "${src_git[@]}" rev-parse HEAD 2>&1)" != "$("${src_git[@]}" rev-parse HEAD 2>&1)" ]; then
    no_other="user $uid cannot read the checkout's git repository"
  fi
  [ -z "$no_other" ] || runner=()
fi
again=$(make_archive "$other/out" "$other/linux build" "$other/win32 build" 077 "${runner[@]}") || exit 1
[ "$(basename "$again")" = "$(basename "$zip")" ] ||
  fail "packed again with umask 077${runner[*]:+ by user $uid}, the archive is named $(basename "$again")"
if ! cmp -s "$zip" "$again"; then
  echo "the first archive, then the second:"
  TZ=UTC zipinfo -v "$zip" >"$work/a.txt"
  TZ=UTC zipinfo -v "$again" >"$work/b.txt"
  diff "$work/a.txt" "$work/b.txt" | head -n 20
  fail "two archives of the same builds differ, the second packed with umask 077${runner[*]:+ by user $uid}"
fi
[ "$(ls -A "$work/out a")" = "$(basename "$zip")" ] || fail "the output folder holds more than the archive: $(ls -A "$work/out a")"
echo "ok: packed again with umask 077${runner[*]:+ by user $uid}, the archive is the same byte for byte"

# Its name carries the commit.
name=$(basename "$zip")
if commit=$("${src_git[@]}" rev-parse --short=12 HEAD 2>/dev/null); then
  [[ $name =~ ^intro-$commit(-modified)?\.zip$ ]] || fail "archive named $name, not after commit $commit"
fi

unzip -tq "$zip" >/dev/null || fail "the archive does not test clean: $(unzip -tq "$zip" 2>&1)"
listed=$(unzip -Z1 "$zip" | tr '\n' ' ')
[ "$listed" = "README.txt intro.exe intro-fullscreen.exe intro screenshot.png " ] ||
  fail "the archive holds: $listed"
echo "ok: $name holds $listed"

# The executables.
cmp "$x/intro.exe" "$win32/intro.exe" || fail "intro.exe is not the build's"
cmp "$x/intro-fullscreen.exe" "$win32/intro-fullscreen.exe" || fail "intro-fullscreen.exe is not the build's"
strip --strip-all -o "$work/intro.stripped" "$linux/intro"
cmp "$x/intro" "$work/intro.stripped" || fail "intro is not the build's, stripped"
readelf -h "$x/intro" | grep -q 'Machine:.*X86-64' || fail "intro is not an x86-64 program"
readelf -S -W "$x/intro" | grep -E '\.symtab|\.debug_' && fail "intro keeps symbols or debugging information"
[ -x "$x/intro" ] || fail "intro is not executable once unpacked"
echo "ok: the executables are the build's"

# The sizes the info text states.
for f in intro.exe intro-fullscreen.exe intro screenshot.png; do
  stated=$(awk -v f="$f" '$1 == f && $3 == "bytes" {print $2}' "$text")
  actual=$(stat -c %s "$x/$f")
  [ "$stated" = "$actual" ] || fail "README.txt gives $f as '$stated' bytes; it has $actual"
done
flat=$(tr -s ' \n' '  ' <"$text")
for f in intro.exe intro-fullscreen.exe; do
  report=$(head -n 1 "$win32/$f.size")
  [ "${report#"$f: "}" != "$report" ] || fail "unexpected size report: $report"
  [ "$(sed 's/^[^:]*: \([0-9]*\) bytes.*/\1/' <<<"$report")" = "$(stat -c %s "$x/$f")" ] ||
    fail "the build reports $report, the archive's $f has $(stat -c %s "$x/$f") bytes"
  packed=${report#*, packed: }
  [[ $flat == *"$f: $packed"* ]] || fail "README.txt does not give $f's make-up: $packed"
done
echo "ok: the sizes stated are the files'"

# The header: the production's name as its title card shows it (the
# first title of host/text.cpp, whose text the archive's Linux show
# holds), what it is, its group and credits, and the commit's date.
title=$(sed -n 's/^#define TITLE_1 "\(.*\)"$/\1/p' "$src/host/text.cpp")
[ -n "$title" ] || fail "host/text.cpp defines no first title"
grep -qF "$title" "$x/intro" || fail "the archive's intro does not hold the title \"$title\""
[ "$(sed -n 1p "$text")" = "$title" ] || fail "README.txt is titled \"$(sed -n 1p "$text")\", not \"$title\" as the show's card"
field() { sed -n "s/^  $1  *//p" "$text" | head -n 1; }
[ "$(field Production)" = "$title" ] || fail "README.txt names the production \"$(field Production)\", not \"$title\""
[[ $(field Type) == intro,* ]] || fail "README.txt gives the type as \"$(field Type)\""
for f in Group Code Music; do
  [ -n "$(field $f)" ] || fail "README.txt has no $f line"
done
released=$(date -u -d "@$stamp" +%F)
[[ $(field Released) == "$released "* ]] || fail "README.txt gives the release as \"$(field Released)\", not the commit's date $released"
echo "ok: README.txt names \"$title\" ($(field Type)), its group, code and music, released $released"

# The packages named, and what they cover.
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Abbrev}\n' "$p" 2>/dev/null |
    awk -v p="$p" -v a="$native" '$1 == p && ($2 == a || $2 == "all") && $3 == "ii" {ok = 1} END {exit !ok}' ||
    fail "package $p is not installed"
done
owner() {
  local p
  for p in "$1" "/usr$1" "${1#/usr}" "$(readlink -f "$1")"; do
    dpkg-query -S "$p" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
# covered WHAT PATH...: each library's package is on the list.
covered() {
  local what=$1 lib pkg
  shift
  for lib in "$@"; do
    pkg=$(owner "$lib") || fail "no package owns $lib ($what)"
    grep -qxF "$pkg" "$work/closure" || fail "$lib ($what) is in $pkg, which the packages named do not bring"
  done
}
mapfile -t linked < <(ldd "$x/intro" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}')
[ ${#linked[@]} -gt 10 ] || fail "ldd lists ${#linked[@]} libraries: $(ldd "$x/intro" 2>&1)"
grep -q 'not found' < <(ldd "$x/intro") && fail "ldd finds not every library: $(ldd "$x/intro")"
covered linked "${linked[@]}"
covered "the serif face" "$(fc-match -f '%{file}' 'serif:outline=true')"
echo "ok: ${#packages[@]} packages named, installed, covering the ${#linked[@]} libraries linked"

# The archive's Linux show on a virtual X server up to its first frame: the
# libraries it loaded (OpenGL's driver among them) come from those packages.
show_first_frame "$x/intro"
mapfile -t loaded < <(awk '$6 ~ /^\// && $6 ~ /\.so(\.|$)/ {print $6}' "/proc/$show/maps" | sort -u)
grep -qE '(dri|gallium)' < <(printf '%s\n' "${loaded[@]}") || fail "no OpenGL driver loaded: ${loaded[*]}"
covered loaded "${loaded[@]}"
show_escape
echo "ok: the archive's intro drew its first frame with ${#loaded[@]} libraries loaded, all from those packages, and ended on Escape"

# The screenshot: a 1920x1080 PNG, the picture at the time stated.
[ "$(od -An -tx1 -N8 "$x/screenshot.png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "screenshot.png is not a PNG"
size=$(od -An -tu4 --endian=big -j16 -N8 "$x/screenshot.png" | awk '{print $1 "x" $2}')
[ "$size" = 1920x1080 ] || fail "screenshot.png is $size"
time=$(sed -n 's/.*the picture at \([0-9.]*\) s of music.*/\1/p' "$text")
[ -n "$time" ] || fail "README.txt states no music time for the screenshot"
"$linux/intro-render" frame --time "$time" --size 1920x1080 --out "$work/fresh.png" >/dev/null ||
  fail "intro-render could not draw the picture at $time s"
if ! cmp -s "$x/screenshot.png" "$work/fresh.png"; then
  differ=$(compare -metric AE "$x/screenshot.png" "$work/fresh.png" null: 2>&1)
  fail "screenshot.png is not the picture at $time s: $differ pixels differ"
fi
echo "ok: screenshot.png is the 1920x1080 picture at $time s"

if [ -n "$no_other" ]; then
  echo "SKIP: the archive was not packed by another user: $no_other"
  exit 77
fi
