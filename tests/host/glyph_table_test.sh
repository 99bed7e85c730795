#!/usr/bin/env bash
# The committed glyph table is what tools/glyphs makes from the face
# installed here, byte for byte.
#   glyph_table_test.sh GLYPHS-TOOL TABLE.cpp
# Skipped (77) when the face fontconfig offers is not the one the table
# was made from: the table is then right for its face and not comparable.
set -u
tool=${1:-} table=${2:-}
[ -x "$tool" ] && [ -f "$table" ] || { echo "usage: glyph_table_test.sh GLYPHS-TOOL TABLE.cpp" >&2; exit 2; }
face=$("$tool" --face) || { echo "SKIP: fontconfig offers no face"; exit 77; }
made=$(sed -n 's/^const char glyphFace\[\] = "\(.*\)";$/\1/p' "$table")
if [ "$face" != "$made" ]; then
  echo "SKIP: the table was made from $made; the face here is $face"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" "$work/glyphs.cpp" || { echo "FAIL: glyphs did not write the table"; exit 1; }
if ! cmp -s "$work/glyphs.cpp" "$table"; then
  echo "FAIL: $table is not what tools/glyphs makes from $face (regenerate it):"
  diff "$table" "$work/glyphs.cpp" | head -20
  exit 1
fi
echo "the table equals tools/glyphs' output from $face"
