#!/usr/bin/env bash
# The sine hook of the WebGL2 page: the program's exactSine (sin where it
# has none) of floats handed over as bytes, and their results handed back.
#   webgl_sine_test.sh COMPAT-TOOL FUNCTIONS.cpp [SINE-CHECK]
# A small set of arguments first: special values, tiny and huge ones, a grid
# over [-4, 4) dense enough that a result handed back in the wrong place or
# byte order is off by far more than a sine's error, the whole numbers to
# 5,000, the floats nearest to the first 2,000 multiples of pi/2 (where
# reducing the argument cancels most) and a spread of floats up to 10^6.
# compat-tool sines checks that every argument got its result, each of
# |x| <= 4 near the sine, and with exactSine that every finite one is the
# correctly rounded sine. Then, where SINE-CHECK is given and the program has
# exactSine, the show's own arguments (sine-check --write-args) against its
# correctly rounded reference (sine-check --compare).
set -u
here=$(cd "$(dirname "$0")" && pwd)
tool=$1 functions=$2 check=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
perl -e 'my @x = (0, -0.0, 1e-30, -1e-7, 0.5, 1, 1.5707963, 3.1415927, -3.1415927, 100, -12345.678, 1e6,
                  1e30, 3e38, 9**9**9, -9**9**9, 1.4e-45);
         push @x, -4 + 8 * $_ / 1000 for 0 .. 999;
         push @x, 0 .. 5000;
         push @x, $_ * 1.5707963267948966 for 1 .. 2000;
         push @x, 1.37 ** $_ for 1 .. 44;
         print pack("f<*", @x)' >"$work/args.f32"
"$here/webgl_run.sh" "$tool" "$functions" sine "$work/args.f32" "$work/sines.f32" | tee "$work/out"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
exact=
grep -q '^function: exactSine' "$work/out" && exact=exact
"$tool" sines "$work/args.f32" "$work/sines.f32" $exact || exit 1
[ -n "$exact" ] && [ -n "$check" ] || exit 0

echo "the show's arguments:"
"$check" --write-args "$work/show.f32" || exit 1
"$here/webgl_run.sh" "$tool" "$functions" sine "$work/show.f32" "$work/show-sines.f32" >/dev/null || exit 1
"$check" --compare "$work/show.f32" "$work/show-sines.f32"
