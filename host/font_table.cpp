// Glyph outlines from the table compiled in (host/data/glyphs.cpp), for the
// builds without a font library: whatever face is asked for, the lists hold
// the face the table was made from, without extrusion (the passes draw the
// front face alone either way).
#include "glyphs.h"
#include "platform.h"

void font_outlines(DeviceHandle, const char *, int first, int count, unsigned list, float) {
  glyph_lists(first, count, list);
}
