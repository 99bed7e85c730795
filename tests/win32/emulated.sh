#!/usr/bin/env bash
# A test of the 32-bit Windows programs run with every 32-bit program under
# the user-mode emulator of 32-bit x86 (qemu-i386-static), whether or not
# this machine's kernel could run them itself.
#   emulated.sh WINE PRELOAD_DIR COMMAND [ARGS...]
# COMMAND is one of the Windows test scripts (musbuf.sh, wine_show.sh), run
# with WINE (the 32-bit loader) among its ARGS; its status is the test's.
#
# Nothing on the machine changes: the test runs in a user, mount, pid and
# network namespace of its own, whose own binfmt_misc (Linux 6.7 and later)
# hands 32-bit x86 programs to the emulator; the namespace, its mounts and
# every process in it end with the test. In it:
#   - /tmp is a fresh one, so that the Wine server, the X server and the GL
#     server below are the test's own; everything else of the machine's /tmp
#     (the checkout and the build may be there) is mounted back into it;
#   - OpenGL: Mesa's virpipe driver in the emulated process sends its work
#     to a native virgl server, whose llvmpipe renders (llvmpipe itself
#     under the emulator takes minutes per frame);
#   - 32-bit Wine gets the 32-bit address space it lays out, and the
#     preloaded library of PRELOAD_DIR (noreplace.cpp) that saves it minutes
#     of futile reservations at every start;
#   - the waits of COMMAND are WAIT_SCALE times as long.
# Where no private binfmt_misc can be had (an older kernel, user namespaces
# disabled), nothing can be emulated: it says why in one line and is skipped
# (status 77), whether or not the kernel could run COMMAND natively (the
# native tests run it then).
set -u
wine=$1 preload=$2
shift 2
qemu=/usr/bin/qemu-i386-static
WAIT_SCALE=20

# ELF, 32-bit, little-endian, an executable or a shared object, for the
# Intel 80386: the header bytes a 32-bit x86 program starts with, and which
# of their bits count.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

namespace=(unshare --user --map-root-user --mount --pid --net --fork --kill-child --mount-proc)

if [ -z "${EMULATED_NAMESPACE:-}" ]; then
  for tool in "$qemu" /usr/bin/virgl_test_server; do
    [ -x "$tool" ] || { echo "FAIL: no $tool (scripts/setup installs it)"; exit 1; }
  done
  # Whether a namespace of this kind can mount a binfmt_misc of its own.
  if ! why=$("${namespace[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>&1); then
    why=$(tr '\n' ' ' <<<"$why")
    echo "SKIP: no private binfmt_misc on kernel $(uname -r) (${why% }), so nothing runs under the emulator"
    exit 77
  fi
  EMULATED_NAMESPACE=1 exec "${namespace[@]}" "$0" "$wine" "$preload" "$@"
fi

# In the namespace, as its root.
fail() { echo "FAIL: $*"; exit 1; }

# A fresh /tmp over the machine's, with every entry of the machine's mounted
# back at its name (a symbolic link made again), but for the sockets and
# locks of the servers that must be the test's own: Wine's server
# (.wine-UID), the X server's (.X11-unix, .X<n>-lock and the other .X*-unix
# folders, .ICE-unix, .font-unix) and the GL server's (.virgl_test). The old
# /tmp stays reachable through file descriptor 9 while the mounts are made.
private_tmp() {
  local entry name
  exec 9</tmp || fail "could not open /tmp"
  mount -t tmpfs tmpfs /tmp || fail "could not mount a private /tmp"
  shopt -s nullglob dotglob
  for entry in /proc/self/fd/9/*; do
    name=${entry##*/}
    case $name in
      .wine-* | .X* | .ICE-unix | .font-unix | .virgl_test) continue ;;
    esac
    # An entry that goes away meanwhile (another program's temporary file)
    # is left out.
    if [ -L "$entry" ]; then
      ln -s "$(readlink "$entry")" "/tmp/$name" 2>/dev/null || [ ! -L "$entry" ] ||
        fail "could not make /tmp/$name again"
      continue
    fi
    if [ -d "$entry" ]; then mkdir "/tmp/$name"; else touch "/tmp/$name"; fi ||
      fail "could not make a mount point for /tmp/$name"
    if ! mount --no-canonicalize --rbind "$entry" "/tmp/$name" 2>/dev/null; then
      [ -e "$entry" ] && fail "could not mount /tmp/$name back"
      rmdir "/tmp/$name" 2>/dev/null || rm -f "/tmp/$name"
    fi
  done
  shopt -u nullglob dotglob
  exec 9<&-
}
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || fail "could not mount binfmt_misc"
# F: the emulator is opened now, so that it runs whatever the mounts.
echo ":i386:M::$magic:$mask:$qemu:F" >/proc/sys/fs/binfmt_misc/register ||
  fail "could not register the emulator for 32-bit x86"
private_tmp

# Mesa 22.3's virpipe always connects to /tmp/.virgl_test.
env -u GALLIUM_DRIVER LIBGL_ALWAYS_SOFTWARE=1 EGL_PLATFORM=surfaceless \
  virgl_test_server --use-egl-surfaceless --multi-clients >/tmp/virgl.log 2>&1 &
virgl=$!
trap 'kill "$virgl" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -S /tmp/.virgl_test ] && break; sleep 0.1; done
[ -S /tmp/.virgl_test ] || fail "the virgl server did not start: $(tail -n 5 /tmp/virgl.log)"

# The guest's address space reaches to 4 GB less 64 KB, where 32-bit Wine
# reserves the upper half for itself; $LIB picks the build of the preloaded
# library for each process's architecture.
export QEMU_RESERVED_VA=0xffff0000
# The loader splits LD_PRELOAD at spaces and colons, which the path of the
# build may hold: the library goes by a link of the private /tmp.
ln -s "$(readlink -f "$preload")" /tmp/.preload || fail "could not link the preloaded library"
export LD_PRELOAD='/tmp/.preload/$LIB/noreplace.so'
export GALLIUM_DRIVER=virpipe
export WINE_WAIT_SCALE=$WAIT_SCALE

# The emulator answers for a 32-bit program that asks for its version.
version=$(QEMU_VERSION=1 "$wine" --version 2>&1 | head -n 1)
[[ $version == qemu-i386* ]] || fail "$wine does not run under the emulator: $version"
echo "32-bit programs run under $version"
"$@"
