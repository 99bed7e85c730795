// The glyph table (host/data/glyphs.cpp) against the face it was made from:
// the title and greeting passes drawn from the table's lists must be the
// passes drawn from font_outlines' extruded lists, pixel for pixel. That the
// table keeps the front faces alone is sound only if the back faces and
// the side walls add no pixel; this is where it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame.h"
#include "gl.h"
#include "glyphs.h"
#include "headless.h"
#include "text.h"

namespace {

std::vector<uint8_t> passes_up_to(int last) {
  std::vector<uint8_t> rgba(static_cast<size_t>(frameWidth) * frameHeight * 4);
  frame_draw(0, last);
  headless_read(rgba.data());
  return rgba;
}

// Pixels whose channel c is full.
int covered(const std::vector<uint8_t> &rgba, int c) {
  int count = 0;
  for (size_t i = c; i < rgba.size(); i += 4) count += rgba[i] == 255;
  return count;
}

TEST(GlyphTable, TitleAndGreetingPassesEqualTheFacesOwn) {
  ASSERT_TRUE(headless_init()) << headless_error();
  const unsigned faceLists = text_init(nullptr);
  ASSERT_TRUE(intro_init());
  ASSERT_TRUE(program_init());
  // The noise pass (R), the titles (G) and the greetings (B), from the face.
  const std::vector<uint8_t> face = passes_up_to(pass_greetings);
  // The same from the table.
  const unsigned tableLists = glGenLists(96);
  glyph_lists(32, 96, tableLists);
  glListBase(tableLists - 32);
  const std::vector<uint8_t> table = passes_up_to(pass_greetings);

  // The lettering is drawn at all: about 6% of the frame is title and 13%
  // greeting coverage.
  for (int c : {1, 2}) {
    EXPECT_GT(covered(face, c), 5000) << "channel " << "RGBA"[c];
    EXPECT_EQ(covered(face, c), covered(table, c)) << "channel " << "RGBA"[c];
  }
  size_t first = 0;
  int differing = 0;
  for (size_t i = 0; i < face.size(); i++)
    if (face[i] != table[i] && differing++ == 0) first = i;
  EXPECT_EQ(differing, 0) << "first at x " << first / 4 % frameWidth << ", y " << first / 4 / frameWidth
                          << ", channel " << "RGBA"[first % 4];
  text_end(faceLists);
  glDeleteLists(tableLists, 96);
  headless_end();
}

}  // namespace
