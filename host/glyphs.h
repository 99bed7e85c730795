// glyphs.h - the show's glyph outlines as data (host/data/glyphs.cpp, made
// by tools/glyphs from the face the Linux build finds), for builds that have
// no font library.
//
//   unsigned base = glGenLists(96);
//   glyph_lists(32, 96, base);   // one display list per character, as font_outlines makes
#pragma once

// Characters 32 to 127: each one's triangles are vertices [first, first +
// count) of glyphVertices, three a triangle, in em units (x right, y up
// from the baseline, the pen at 0); advance is the pen's move after it.
struct GlyphRange {
  int first, count;
  float advance;
};
constexpr int glyphFirst = 32, glyphCount = 96;
// The face they come from: full name (file).
extern const char glyphFace[];
extern const float glyphVertices[][2];
extern const GlyphRange glyphRanges[glyphCount];

// Builds `count` display lists from `list` for the characters from `first`
// (within 32 to 127): the glyph's triangles at z = 0, then a translation by
// its advance. A character outside the table gets an empty list.
void glyph_lists(int first, int count, unsigned list);
