#!/usr/bin/env bash
# The show's two fragment programs through the reference GLSL compiler,
# glslangValidator, in its strictest mode for each language.
#   validate_test.sh glsl430|gl-spirv|es300 VALIDATOR SHADER-SOURCE.cpp FRAME.cpp
# The programs are those the show compiles: the source as embedded (the raw
# string of the generated SHADER-SOURCE.cpp), and the blur's, which is the
# same source with the define that FRAME.cpp (program_init) puts after its
# version line. Each is checked as
#   glsl430   a GLSL 4.30 fragment shader, compiled and linked (-l) as a
#             whole program, under the desktop language's own rules;
#   gl-spirv  the same compiled to SPIR-V for OpenGL (--target-env opengl:
#             the rules of OpenGL's SPIR-V path, which want every interface
#             variable placed by its layout), every function kept whether
#             called or not (--keep-uncalled: the blur's program calls few of
#             them), and the module checked by the SPIR-V validator
#             (--spirv-val);
#   es300     translated to GLSL ES 3.00 for WebGL2 (shader/translate.sh), compiled
#             and linked as an ES fragment shader (ES 3.00 has no SPIR-V
#             form: glslang compiles only ES 3.10 and later to it).
# Relaxed checking (-r) and suppressed warnings (-w) are never asked for, and
# a warning fails the check as an error does. Prints the compiler's words;
# exits 0 when both programs pass, 1 when one does not, 2 for arguments
# refused.
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-} validator=${2:-} source=${3:-} frame=${4:-}
case $mode in
  glsl430) options=(-l) ;;
  gl-spirv) options=(--target-env opengl --keep-uncalled --spirv-val) ;;
  es300) options=(-l) ;;
  *) echo "usage: validate_test.sh glsl430|gl-spirv|es300 VALIDATOR SHADER-SOURCE.cpp FRAME.cpp" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program as embedded: the text between R"glsl( and )glsl".
sed -n '/R"glsl(/,/)glsl"/p' "$source" | sed -e '1s/.*R"glsl(//' -e '$s/)glsl".*//' >"$work/show.frag"
[ -s "$work/show.frag" ] || { echo "FAIL: no embedded program in $source"; exit 1; }
# The blur's and the scene's: the source's version line, the defines of
# programDefines (escapes read as C's), then the source after its first line.
defines=$(sed -n 's/^static const char \*const programDefines\[[0-9]*\] = {\(.*\)};$/\1/p' "$frame")
[ -n "$defines" ] || { echo "FAIL: the programs' defines (programDefines) are not found in $frame"; exit 1; }
programs=(show)
for name in blur scene; do
  define=$(sed -E 's/^ *"([^"]*)",? *(.*)$/\1\t\2/' <<<"$defines" | cut -f1)
  defines=$(sed -E 's/^ *"([^"]*)",? *(.*)$/\2/' <<<"$defines")
  [ -n "$define" ] || { echo "FAIL: no define for the $name program in programDefines"; exit 1; }
  { head -n 1 "$work/show.frag"; printf '%b' "$define"; tail -n +2 "$work/show.frag"; } >"$work/$name.frag"
  programs+=("$name")
done

failed=()
for program in "${programs[@]}"; do
  file=$work/$program.frag
  if [ "$mode" = es300 ]; then
    "$here/../../../shader/translate.sh" "$file" "$work/$program.es.frag" 2>/dev/null || { echo "FAIL: translate.sh on the $program program"; exit 1; }
    file=$work/$program.es.frag
  fi
  # From inside the folder, so that the messages name the program alone;
  # the SPIR-V module is written there too.
  output=()
  [ "$mode" = gl-spirv ] && output=(-o "$program.spv")
  out=$(cd "$work" && "$validator" -S frag "${options[@]}" "${output[@]}" "$(basename "$file")" 2>&1)
  status=$?
  echo "$program program ($mode): glslangValidator -S frag ${options[*]}: exit status $status"
  sed '/^[^ ]*\.frag$/d; /^$/d; s/^/  /' <<<"$out"
  if [ $status -ne 0 ] || grep -qiE '^(warning|error)' <<<"$out"; then failed+=("$program"); fi
done
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: not passed as $mode: ${failed[*]}"; exit 1; }
