#!/usr/bin/env bash
# Translates the show's fragment program (GLSL 4.30) to GLSL ES 3.00 for
# OpenGL ES 3.0 and WebGL2. The build runs it on intro.frag for the library
# shader_es (build/<preset>/intro.es.frag); the tests in tests/host/compat
# run it on the programs they give WebGL2 and the validator.
#   translate.sh [--precise] IN OUT
# IN is the program as the show builds it (build/linux/intro.frag) or the
# generated C++ of its functions (shader_functions.cpp, whose raw string is
# taken). The changes, and only these:
#   - `#version 300 es` for the version line, followed by high precision for
#     float, int and the 2D samplers (ES has no default float precision in
#     fragment shaders, and its default int and sampler ones are lower);
#   - uniforms without layout locations or bindings (ES 3.00 has neither for
#     uniforms; the ES layer, host/gles.cpp, and the test page set tex,
#     noiseTex and uU by name);
#   - whole numbers in float array constructors (float[](0, 1, ...), or the
#     program's short name fa for float[]) written as floats: ES converts
#     no int to float implicitly;
#   - `precise`, which is no keyword of ES 3.00, defined away when used: the
#     ES compiler may then contract or reorder what it qualified, and the
#     script says so on stderr.
# Anything else that ES 3.00 refuses is left for its compiler to report.
# With --precise the version line is `#version 320 es` instead (OpenGL ES
# 3.2, not WebGL2) and `precise` stays the keyword it is there, for testing
# everything but its loss on an ES driver that has it.
set -eu
version='300 es'
if [ "${1:-}" = --precise ]; then
  version='320 es'
  shift
fi
[ $# -eq 2 ] || { echo "usage: translate.sh [--precise] IN OUT" >&2; exit 2; }
in=$1
out=$2

if grep -q 'R"glsl(' "$in"; then
  # The text between R"glsl( and )glsl" of the generated C++.
  source=$(sed -n '/R"glsl(/,/)glsl"/p' "$in" | sed -e '1s/.*R"glsl(//' -e '$s/)glsl".*//')
else
  source=$(cat "$in")
fi
grep -q '^#version 4[0-9]0' <<<"$source" || { echo "translate.sh: $in has no #version 4x0 line" >&2; exit 1; }

header="#version $version\\nprecision highp float;\\nprecision highp int;\\nprecision highp sampler2D;"
if [ "$version" = '300 es' ] && sed 's://.*$::' <<<"$source" | grep -Eq '(^|[^A-Za-z0-9_])precise([^A-Za-z0-9_]|$)'; then
  header+='\n#define precise'
  echo "translate.sh: 'precise' is not a keyword of GLSL ES 3.00 and is defined away;" \
       "the WebGL compiler may contract or reorder the operations it qualified" >&2
fi
sed -E -e "s/^#version 4[0-9]0.*/$header/" \
       -e 's/layout *\( *(location|binding) *= *[0-9]+ *\) *uniform/uniform/g' <<<"$source" |
  perl -0777 -pe 's{(?<![\w.])(fa|float *\[ *\]) *\(([^()]*)\)}{"$1(" . ($2 =~ s/(?<![\w.])(?<![eE][-+])(\d+)(?![\w.])/$1./gr) . ")"}ge' \
  >"$out.tmp"
mv "$out.tmp" "$out"
