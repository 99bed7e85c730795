// glyphs: the show's glyph outlines as a C++ table, for builds that have no
// font library (the browser's).
//
//   glyphs OUT.cpp     writes the table (host/data/glyphs.cpp in the tree)
//   glyphs --face      prints the face the table would come from
//
// The outlines are those the Linux build draws: font_outlines() itself
// (host/font_linux.cpp) runs here for characters 32 to 127 as text_init asks
// for them, with the OpenGL calls it makes to build its display lists
// defined below, so that they record instead of drawing. Of each list only
// the glyph's front face is kept, the triangles the tessellator gives at
// z = 0, as triangles (fans and strips taken apart), and the advance. The
// extrusion adds nothing to the picture: the passes draw without depth test
// or projection, so the back face covers the front's pixels and the side
// walls stand edge-on. Only the characters of the show's texts (text.cpp's
// textTable) keep their triangles; the lists of the others are empty, with
// their advances, so that the table holds what is drawn and no more.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "font_linux.h"
#include "gl.h"
#include "platform.h"
#include "text.h"

namespace {

constexpr int firstChar = 32, charCount = 96;

struct Glyph {
  std::vector<float> xy;  // three vertices a triangle
  float advance = 0;
};
Glyph glyphs[charCount];
int current = -1;
GLenum primitive;
// The primitive's vertices as given.
std::vector<double> given;

void take_triangle(size_t a, size_t b, size_t c) {
  for (size_t v : {a, b, c}) {
    glyphs[current].xy.push_back(static_cast<float>(given[v * 3]));
    glyphs[current].xy.push_back(static_cast<float>(given[v * 3 + 1]));
  }
}

// The primitive's triangles, when it lies at z = 0.
void finish_primitive() {
  if (current < 0) return;
  const size_t n = given.size() / 3;
  for (size_t v = 0; v < n; v++)
    if (given[v * 3 + 2] != 0) return;
  for (size_t i = 2; i < n; i++) {
    if (primitive == GL_TRIANGLES && i % 3 == 2) take_triangle(i - 2, i - 1, i);
    if (primitive == GL_TRIANGLE_STRIP) i % 2 ? take_triangle(i - 1, i - 2, i) : take_triangle(i - 2, i - 1, i);
    if (primitive == GL_TRIANGLE_FAN) take_triangle(0, i - 1, i);
  }
}

// The face's copyright (name 0) and licence (name 13) in its English names,
// as comment lines: the table is drawn from the face and carries them.
std::string notices(const char *file, int index) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string text;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, file, index, &face)) {
    if (library) FT_Done_FreeType(library);
    return text;
  }
  for (FT_UShort id : {TT_NAME_ID_COPYRIGHT, TT_NAME_ID_LICENSE}) {
    for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); i++) {
      FT_SfntName name;
      if (FT_Get_Sfnt_Name(face, i, &name) || name.name_id != id || name.platform_id != TT_PLATFORM_MACINTOSH)
        continue;
      std::string line = "// ";
      for (FT_UInt k = 0; k < name.string_len; k++) {
        const char c = static_cast<char>(name.string[k]);
        if (c == '\r') continue;
        if (c == '\n' || (c == ' ' && line.size() > 76)) {
          while (!line.empty() && line.back() == ' ') line.pop_back();
          text += line + "\n";
          line = "// ";
          if (c == ' ') continue;
        }
        if (c != '\n') line += c;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
      break;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return text;
}

std::string faceNotices;

// The face fontconfig matches as font_outlines asks for it.
std::string face_name() {
  FcPattern *match = match_face("Constantia");
  std::string name;
  FcChar8 *text = nullptr;
  if (match && FcPatternGetString(match, FC_FULLNAME, 0, &text) == FcResultMatch)
    name = reinterpret_cast<const char *>(text);
  int index = 0;
  if (match && FcPatternGetString(match, FC_FILE, 0, &text) == FcResultMatch) {
    const char *file = std::strrchr(reinterpret_cast<const char *>(text), '/');
    name += std::string(" (") + (file ? file + 1 : reinterpret_cast<const char *>(text)) + ")";
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    faceNotices = notices(reinterpret_cast<const char *>(text), index);
  }
  if (match) FcPatternDestroy(match);
  return name;
}

// The shortest decimal that reads back as the same float.
std::string number(float value) {
  char text[32];
  for (int digits = 1; digits <= 9; digits++) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".";
  return s + "f";
}

// Whether character c is drawn: it is in one of the show's texts.
bool drawn(int c) {
  for (char t : textTable.chars)
    if (t == c) return true;
  return false;
}

int write_table(const char *path, const std::string &face) {
  for (int c = 0; c < charCount; c++)
    if (!drawn(firstChar + c)) glyphs[c].xy.clear();
  FILE *out = std::fopen(path, "w");
  if (!out) {
    std::perror(path);
    return 1;
  }
  std::fprintf(out,
               "// Generated by tools/glyphs from %s; regenerate, do not edit.\n"
               "// The front faces of the show's glyphs, characters %d to %d, as triangles in em\n"
               "// units, and their advances (host/glyphs.h). The face's own notices:\n"
               "//\n%s\n"
               "#include \"glyphs.h\"\n\n"
               "const char glyphFace[] = \"%s\";\n\n"
               "const float glyphVertices[][2] = {\n",
               face.c_str(), firstChar, firstChar + charCount - 1, faceNotices.c_str(), face.c_str());
  int first = 0;
  for (int c = 0; c < charCount; c++) {
    const std::vector<float> &xy = glyphs[c].xy;
    if (!xy.empty()) std::fprintf(out, "    // '%c'\n", firstChar + c);
    for (size_t i = 0; i < xy.size(); i += 6) {
      std::fprintf(out, "    ");
      for (size_t v = i; v < i + 6; v += 2)
        std::fprintf(out, "{%s, %s},%s", number(xy[v]).c_str(), number(xy[v + 1]).c_str(), v < i + 4 ? " " : "\n");
    }
  }
  std::fprintf(out, "};\n\nconst GlyphRange glyphRanges[%d] = {\n", charCount);
  for (int c = 0; c < charCount; c++) {
    const int count = static_cast<int>(glyphs[c].xy.size() / 2);
    std::fprintf(out, "    {%d, %d, %s},\n", first, count, number(glyphs[c].advance).c_str());
    first += count;
  }
  std::fprintf(out, "};\n");
  return std::fclose(out) ? 1 : 0;
}

}  // namespace

// The calls font_outlines builds its lists with.
void GLAPIENTRY glNewList(GLuint list, GLenum) { current = list >= 1 && list <= charCount ? list - 1 : -1; }
void GLAPIENTRY glEndList() { current = -1; }
void GLAPIENTRY glBegin(GLenum mode) {
  primitive = mode;
  given.clear();
}
void GLAPIENTRY glEnd() { finish_primitive(); }
void GLAPIENTRY glVertex3d(GLdouble x, GLdouble y, GLdouble z) { given.insert(given.end(), {x, y, z}); }
void GLAPIENTRY glVertex3dv(const GLdouble *v) { glVertex3d(v[0], v[1], v[2]); }
void GLAPIENTRY glTranslated(GLdouble x, GLdouble, GLdouble) {
  if (current >= 0) glyphs[current].advance = static_cast<float>(x);
}

int main(int argc, char **argv) {
  const std::string face = face_name();
  if (argc == 2 && std::strcmp(argv[1], "--face") == 0) {
    std::printf("%s\n", face.c_str());
    return face.empty();
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: glyphs OUT.cpp | glyphs --face\n");
    return 2;
  }
  if (face.empty()) {
    std::fprintf(stderr, "glyphs: fontconfig offers no face\n");
    return 1;
  }
  // As text_init asks: lists 1 to 96 for characters 32 to 127, extruded.
  font_outlines(nullptr, "Constantia", firstChar, charCount, 1, 0.2f);
  return write_table(argv[1], face);
}
