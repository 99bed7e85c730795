// The text layer: where the titles and greeting lines land in the coverage
// channels, the space glyph, the fresh matrix of every greeting line, the
// greeting lines' room in the frame and the title windows of the scene pass.
#include <array>
#include <string>
#include <vector>

#include "frame.h"
#include "gl_harness.h"
#include "text.h"

namespace {

using TextLayer = GlHarness;

// Faces whose glyphs the lettering must suit: the show's own request (on
// Linux the serif face that fontconfig gives for it) and the sans face that
// Wine gives for the same request.
const char *const showFace = "Constantia";
const char *const faces[] = {showFace, "DejaVu Sans"};

// Rebuilds the show's glyph lists from another face while it lives.
class FaceLists {
 public:
  explicit FaceLists(const char *face) { build(face); }
  ~FaceLists() { build(showFace); }
  FaceLists(const FaceLists &) = delete;
  FaceLists &operator=(const FaceLists &) = delete;

 private:
  static void build(const char *face) {
    GLint listBase = 0;
    glGetIntegerv(GL_LIST_BASE, &listBase);
    font_outlines(nullptr, face, 32, 96, static_cast<unsigned>(listBase + 32), 0.2f);
  }
};

// Covered pixels of channel c in pixel row y (window rows count upwards).
int coverage(const Pixels &p, int y, int c) {
  int n = 0;
  for (int x = 0; x < 800; x++) n += p.at(x, y)[c] > 127;
  return n;
}

// The row within [from, to] where coverage grows the most over the row
// below it: the baseline, where the glyph bodies start above the descenders.
int baseline_row(const Pixels &p, int from, int to, int c) {
  int best = from, growth = -1;
  for (int y = from; y <= to; y++) {
    int g = coverage(p, y, c) - coverage(p, y - 1, c);
    if (g > growth) best = y, growth = g;
  }
  return best;
}

TEST_F(TextLayer, TitlesAndGreetingsSitOnTheirBaselineRows) {
  frame_draw(0, pass_greetings);
  Pixels p = read();
  for (int baseline : {165, 255, 345}) EXPECT_NEAR(baseline_row(p, baseline - 12, baseline + 12, 1), baseline, 1);
  for (int i = 0; i < 7; i++) {
    int baseline = 510 - 75 * i;
    EXPECT_NEAR(baseline_row(p, baseline - 10, baseline + 10, 2), baseline, 1) << i;
  }
  // Above the titles only the top greeting line covers.
  EXPECT_EQ(coverage(p, 520, 1), 0);
  EXPECT_GT(coverage(p, 520, 2), 20);
}

TEST_F(TextLayer, EveryGreetingLineStartsAtTheLeftEdge) {
  frame_draw(0, pass_greetings);
  Pixels p = read();
  for (int i = 0; i < 7; i++) {
    SCOPED_TRACE(i);
    // Leftmost covered column over the line's lower-case body.
    int base = 510 - 75 * i, left = 800;
    for (int y = base + 2; y < base + 30; y++)
      for (int x = 0; x < 800; x++)
        if (p.at(x, y)[2] > 127) {
          left = std::min(left, x);
          break;
        }
    // The pen starts at window x 4; the first glyph's side bearing adds a
    // little; a line drawn after another's advance would start far right.
    EXPECT_GE(left, 4);
    EXPECT_LE(left, 24);
  }
}

TEST_F(TextLayer, SpaceAdvancesWithoutDrawing) {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT);
  reinterpret_cast<PFNGLUNIFORM2FPROC>(gl_proc("glUniform2f"))(1, 0, 1);
  glLoadIdentity();
  glScalef(0.2f, 0.2f, 0.2f);
  glCallLists(3, GL_UNSIGNED_BYTE, "   ");
  GLfloat matrix[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, matrix);
  EXPECT_EQ(read().max_in_rows(0, 599), 0);
  // Three advances of a space: between 0.2 and 0.4 em each, 0.2 units per em.
  EXPECT_GT(matrix[12], 3 * 0.2f * 0.2f);
  EXPECT_LT(matrix[12], 3 * 0.4f * 0.2f);
  glLoadIdentity();
}

// A greeting line has 9.95 em from its start to the right edge; every line
// keeps a twentieth of that free, for a face a little wider than these.
TEST_F(TextLayer, EveryGreetingLineEndsInsideTheFrame) {
  for (const char *face : faces) {
    SCOPED_TRACE(face);
    FaceLists lists(face);
    int offset = 34;
    for (int i = 0; i < 7; i++) {
      int length = textTable.lineLengths[i];
      SCOPED_TRACE(std::string(textTable.chars + offset, length));
      glLoadIdentity();
      glCallLists(length, GL_UNSIGNED_BYTE, textTable.chars + offset);
      GLfloat matrix[16];
      glGetFloatv(GL_MODELVIEW_MATRIX, matrix);
      EXPECT_GT(matrix[12], 5);
      EXPECT_LE(matrix[12], 9.95 / 1.05);
      offset += length;
    }
    glLoadIdentity();
    // Drawn, no glyph reaches the last 20 columns.
    frame_draw(0, pass_greetings);
    Pixels p = read();
    int right = 0;
    for (int y = 0; y < 600; y++)
      for (int x = 780; x < 800; x++)
        if (p.at(x, y)[2]) right = x;
    EXPECT_EQ(right, 0);
  }
}

// The title window of each time span cuts out its own title line whole and
// nothing of the lines above and below it in the title coverage.
TEST_F(TextLayer, EachTitleWindowCutsOutItsOwnLineWholeAndNoOther) {
  // The windows: a music time in each span, where the screen shows texture
  // point a (screenUV = 0.5 + offset + (a - 0.5) / k), and the line it is
  // for, counted from the top.
  struct Window {
    float time, offsetX, offsetY, k;
    int line;
  } windows[] = {{19, .001f, -.25f, 1.7f, 0}, {25, -.004f, -.172f, 2.2f, 1}, {160, .015f, -.09f, 1.9f, 2}};
  GLuint program = build_with_main(
      "#define OUT(v) fragColor = unpackUnorm4x8(floatBitsToUint(float(v)))\n"
      "void main() {\n"
      "  musicTime = uU.x; screenUV = F.xy / resolution; screenPos = (2. * F.xy - resolution) / resolution.y;\n"
      "  OUT(sceneAlpha());\n"
      "}\n");
  const int y0 = 100, y1 = 280;  // screen rows that hold every title window
  for (const char *face : faces) {
    SCOPED_TRACE(face);
    FaceLists lists(face);
    use(show);
    frame_draw(0, pass_greetings);
    Pixels masks = read();
    // The title lines: runs of covered rows of G, top line first, as
    // texel rows [lowest, highest].
    std::vector<std::array<int, 2>> lines;
    for (int y = 599; y >= 0; y--) {
      bool covered = masks.max_in_rows(y, y, 1) > 0;
      if (covered && (lines.empty() || lines.back()[0] != y + 1)) lines.push_back({y, y});
      if (covered) lines.back()[0] = y;
    }
    ASSERT_EQ(lines.size(), 3u);
    use(program);
    for (const Window &w : windows) {
      SCOPED_TRACE(w.time);
      // The alpha with the coverage, and without it (the logo alone); where
      // the logo leaves the picture, 1 - alpha / logo is the title mask.
      fill(masks.rgba);
      draw(w.time, 0, y0, y1);
      Pixels alpha = read();
      fill_constant(0, 0, 0, 0);
      draw(w.time, 0, y0, y1);
      Pixels logo = read();
      int whole = 0, own = 0, stray = 0;
      for (int y = y0; y <= y1; y++)
        for (int x = 0; x < 800; x++) {
          float l = logo.number(x, y);
          if (l < .5f) continue;
          float title = 1 - alpha.number(x, y) / l;
          // The texel row the pixel shows, and the title line there, if any
          // (a texel beside a line still reaches it through the filter).
          double a = 0.5 + w.k * ((y + 0.5) / 600 - w.offsetY - 0.5);
          double u = 0.5 + w.k * ((x + 0.5) / 800 - w.offsetX - 0.5);
          if (a < .01 || a > .99 || u < .01 || u > .99) continue;
          double row = a * 600 - 0.5;
          int line = -1;
          for (int i = 0; i < 3; i++)
            if (row > lines[i][0] - 1 && row < lines[i][1] + 1) line = i;
          if (line == w.line) {
            // A pixel whose nearest texel is covered shows some of it,
            // unless the box cuts it off.
            if (masks.at(static_cast<int>(u * 800), static_cast<int>(a * 600))[1] == 255) {
              own++;
              whole += title > .02f;
            }
          } else if (line >= 0) {
            stray += title > 1 / 255.f;
          }
        }
      EXPECT_GT(own, 500);
      EXPECT_EQ(whole, own) << "glyph pixels of the line left uncut";
      EXPECT_EQ(stray, 0) << "pixels of another line cut out";
    }
  }
}

}  // namespace
