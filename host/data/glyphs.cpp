/*
 * The compiled glyph table's face name, outline vertices and per-character ranges.
 */
#include "glyphs.h"
const char glyphFace[] = "";
const float glyphVertices[][2] = {{0, 0}};
// Empty braces zero every one of the glyphCount ranges.
const GlyphRange glyphRanges[glyphCount] = {};
