#!/usr/bin/env bash
# The namespace of emulated.sh, cheaply, without Wine's slow runs.
#   emulated_namespace.sh tmp EMULATED WINE PRELOAD_DIR
#     emulated.sh, this script and the preloaded library, copied into a
#     fresh folder of the machine's /tmp whose name has a space, run this
#     script inside the namespace: there it must find its folder and its
#     copies, preload the library into a native and an emulated program
#     without a word from the loader, and have the GL server's socket and
#     an X socket folder of its own, not the machine's.
#   emulated_namespace.sh unavailable EMULATED WINE PRELOAD_DIR
#     where no namespace can be made (an unshare that fails is first on
#     PATH), emulated.sh is skipped with status 77 and a line that says
#     why, and runs nothing.
# Status 77 (skipped) where no private binfmt_misc can be had here.
set -u
mode=$1
fail() { echo "FAIL: $*"; exit 1; }

case $mode in
  tmp | unavailable)
    emulated=$2 wine=$3 preload=$4
    work=$(mktemp -d "/tmp/emulated namespace.XXXXXX") || fail "no folder under /tmp"
    trap 'rm -rf "$work"' EXIT
    ;;
esac

case $mode in
  tmp)
    mkdir "$work/build dir" && cp -r "$preload" "$work/build dir/preload" &&
      cp "$emulated" "$0" "$work/" || fail "could not copy into $work"
    # The machine's X socket folder, if any, which the namespace must hide.
    x11=$(stat -c %d:%i /tmp/.X11-unix 2>/dev/null || echo none)
    "$work/emulated.sh" "$wine" "$work/build dir/preload" \
      "$work/${0##*/}" inside "$work" "$wine" "$work/build dir/preload" "$x11" >"$work/out" 2>&1
    status=$?
    cat "$work/out"
    [ $status -eq 77 ] && exit 77
    [ $status -eq 0 ] || fail "the namespace ended with status $status"
    grep -qx "inside: all found" "$work/out" || fail "the script in the namespace did not finish"
    ;;
  unavailable)
    mkdir "$work/bin" || fail "no folder for the fake unshare"
    printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/bin/unshare"
    chmod +x "$work/bin/unshare"
    PATH="$work/bin:$PATH" "$emulated" "$wine" "$preload" touch "$work/ran" >"$work/out" 2>&1
    status=$?
    cat "$work/out"
    [ $status -eq 77 ] || fail "status $status where nothing can be emulated, not 77 (skipped)"
    [ "$(wc -l <"$work/out")" -eq 1 ] || fail "not one line of reason"
    grep -q '^SKIP: .*Operation not permitted' "$work/out" || fail "the line does not say why"
    [ ! -e "$work/ran" ] || fail "the command ran although nothing was emulated"
    echo "skipped as it should be"
    ;;
  inside)
    # In the namespace, with the emulator's environment set.
    dir=$2 wine=$3 preload=$4 x11=$5
    [ -d "$dir" ] || fail "inside: no $dir"
    [ -r "$dir/emulated.sh" ] || fail "inside: cannot read $dir/emulated.sh"
    [ -r "$preload/lib/x86_64-linux-gnu/noreplace.so" ] || fail "inside: no preloaded library in $preload"
    # The loader says "cannot be preloaded" when it cannot find the library.
    native=$(/bin/true 2>&1) || fail "inside: a native program failed"
    [ -z "$native" ] || fail "inside: native program: $native"
    emulated=$("$wine" --version 2>&1 >/dev/null)
    [ -z "$emulated" ] || fail "inside: emulated program: $emulated"
    version=$(QEMU_VERSION=1 "$wine" --version 2>&1 | head -n 1)
    [[ $version == qemu-i386* ]] || fail "inside: $wine does not run under the emulator: $version"
    [ -S /tmp/.virgl_test ] || fail "inside: no socket of the GL server at /tmp/.virgl_test"
    here=$(stat -c %d:%i /tmp/.X11-unix 2>/dev/null || echo none)
    [ "$x11" = none ] || [ "$here" != "$x11" ] || fail "inside: the machine's /tmp/.X11-unix is visible"
    echo "inside: all found"
    ;;
  *)
    echo "usage: emulated_namespace.sh tmp|unavailable EMULATED WINE PRELOAD_DIR" >&2
    exit 2
    ;;
esac
exit 0
