#!/usr/bin/env bash
# A vector set the processor lacks is reported as skipped, with its name,
# never as passed: the fast render's tests run on an emulated processor
# without AVX-512 (QEMU's user-mode emulator of x86-64 as a Haswell).
#   unsupported_set.sh SYNTH-FAST-TESTS
set -u
tests=$1
qemu=$(command -v qemu-x86_64-static) || { echo "SKIP: no qemu-x86_64-static (scripts/setup test installs it)"; exit 77; }
out=$("$qemu" -cpu Haswell "$tests" --gtest_filter='*/FastRenderSet.CombsSideBySideAsOneByOne/*' 2>&1)
status=$?
fail() { echo "FAIL: $*"; sed 's/^/  /' <<<"$out" | tail -n 20; exit 1; }
[ $status -eq 0 ] || fail "status $status"
grep -q '^\[       OK \] .*/avx2 ' <<<"$out" || fail "avx2 did not run on the emulated Haswell"
grep -q '^\[  SKIPPED \] .*/avx512 ' <<<"$out" || fail "avx512 was not reported as skipped"
grep -q 'avx512 does not run here' <<<"$out" || fail "the skip does not name avx512"
grep -q '^\[       OK \] .*/avx512 ' <<<"$out" && fail "avx512 was reported as passed"
echo "avx512 skipped by name on a processor without it; sse2 and avx2 ran"
