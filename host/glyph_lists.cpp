// Display lists from the glyph table: what font_outlines makes from a face,
// less the extrusion, which the passes do not see (tools/glyphs).
#include "gl.h"
#include "glyphs.h"

void glyph_lists(int first, int count, unsigned list) {
  for (int i = 0; i < count; i++) {
    const int c = first + i - glyphFirst;
    glNewList(list + i, GL_COMPILE);
    if (c >= 0 && c < glyphCount) {
      const GlyphRange &range = glyphRanges[c];
      glBegin(GL_TRIANGLES);
      for (int v = range.first; v < range.first + range.count; v++) glVertex2f(glyphVertices[v][0], glyphVertices[v][1]);
      glEnd();
      glTranslatef(range.advance, 0, 0);
    }
    glEndList();
  }
}
