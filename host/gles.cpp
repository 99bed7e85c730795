// The frame code's desktop OpenGL on OpenGL ES 3.0 (gles.h says what and
// how): the modelview matrix, rectangles, display lists of glyph triangles
// and the program calls that ES 3.0 lacks, from ES 3.0 calls alone.
#include "gles.h"

#include <GLES3/gl3.h>

#include <cstring>

extern "C" {
void glLoadIdentity();
void glScalef(GLfloat x, GLfloat y, GLfloat z);
void glTranslatef(GLfloat x, GLfloat y, GLfloat z);
void glRects(GLshort x1, GLshort y1, GLshort x2, GLshort y2);
GLuint glGenLists(GLsizei range);
void glNewList(GLuint list, GLenum mode);
void glEndList();
void glBegin(GLenum mode);
void glVertex2f(GLfloat x, GLfloat y);
void glEnd();
void glListBase(GLuint base);
void glCallLists(GLsizei n, GLenum type, const void *lists);
void glDeleteLists(GLuint list, GLsizei range);
}

namespace {

// --- the modelview matrix ----------------------------------------------------
// Column-major as OpenGL keeps it, composed in floats in the same order as a
// desktop driver does, so that a vertex lands where it lands there.
float modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// --- programs ------------------------------------------------------------------
// The vertex shader of every program made by glCreateShaderProgramv, after
// the fragment shader's own version line (ES links shaders of one version
// only): the rectangle (x1, y1, x2, y2) of the constant attribute 1 as a
// strip of four vertices, corners chosen by the vertex number.
const char *const rectVertex =
    "layout(location = 1) in vec4 r;\n"
    "void main() {\n"
    "  gl_Position = vec4(gl_VertexID % 2 == 0 ? r.x : r.z, gl_VertexID < 2 ? r.y : r.w, 0., 1.);\n"
    "}\n";
// The glyph program: triangles of attribute 0 in em units through the
// modelview's scale (m.xy) and translation (m.zw), white.
const char *const glyphVertex =
    "#version 300 es\n"
    "layout(location = 0) in vec2 p;\n"
    "uniform vec4 m;\n"
    "void main() { gl_Position = vec4(p * m.xy + m.zw, 0., 1.); }\n";
const char *const glyphFragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) out vec4 c;\n"
    "void main() { c = vec4(1.); }\n";

GLuint rectShader, glyphProgram;
// The version line rectShader was compiled with.
char rectVersion[32];
GLint glyphMatrix;
// The program made current by the frame code.
GLuint current;
// uU's location in each program made here.
struct ProgramUniforms {
  GLuint program;
  GLint uU;
};
ProgramUniforms madePrograms[32];
int madeCount;
// The compile logs of the last programs whose shaders did not compile.
struct FailedProgram {
  GLuint program;
  char log[2048];
};
FailedProgram failed[2];
int failedNext;

GLuint compile(GLenum type, GLsizei count, const GLchar *const *strings) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, count, strings, nullptr);
  glCompileShader(shader);
  return shader;
}

GLint uU_location(GLuint program) {
  for (int i = 0; i < madeCount; i++)
    if (madePrograms[i].program == program) return madePrograms[i].uU;
  return -1;
}

// The rectangle's vertex shader after the version line `source` starts with.
GLuint rect_shader(const char *source) {
  char version[sizeof rectVersion] = "";
  for (size_t i = 0; i + 1 < sizeof version && source[i]; i++) {
    version[i] = source[i];
    if (source[i] == '\n') break;
  }
  if (rectShader && std::strcmp(version, rectVersion) == 0) return rectShader;
  if (rectShader) glDeleteShader(rectShader);
  std::memcpy(rectVersion, version, sizeof version);
  const char *const parts[2] = {rectVersion, rectVertex};
  rectShader = compile(GL_VERTEX_SHADER, 2, parts);
  return rectShader;
}

// glCreateShaderProgramv: a fragment shader linked with the rectangle's
// vertex shader; the samplers on the units the desktop program binds.
GLuint create_shader_program(GLenum type, GLsizei count, const GLchar *const *strings) {
  if (type != GL_FRAGMENT_SHADER || count < 1) return 0;
  GLuint vertex = rect_shader(strings[0]);
  GLuint shader = compile(type, count, strings);
  GLuint program = glCreateProgram();
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (!status) {
    FailedProgram &entry = failed[failedNext++ % 2];
    entry.program = program;
    glGetShaderInfoLog(shader, sizeof entry.log, nullptr, entry.log);
  }
  glAttachShader(program, vertex);
  glAttachShader(program, shader);
  glLinkProgram(program);
  glDetachShader(program, vertex);
  glDetachShader(program, shader);
  glDeleteShader(shader);
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (!status) return program;
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  glUniform1i(glGetUniformLocation(program, "noiseTex"), 1);
  glUniform1i(glGetUniformLocation(program, "hashTable"), 2);
  glUniform1i(glGetUniformLocation(program, "frameValues"), 3);
  glUseProgram(current);
  if (madeCount < 32) madePrograms[madeCount++] = {program, glGetUniformLocation(program, "uU")};
  return program;
}

void use_program(GLuint program) {
  current = program;
  glUseProgram(program);
}

void uniform_2f(GLint location, GLfloat x, GLfloat y) {
  glUniform2f(location == 1 ? uU_location(current) : location, x, y);
}

void program_uniform_1f(GLuint program, GLint location, GLfloat x) {
  glUseProgram(program);
  glUniform1f(location == 1 ? uU_location(program) : location, x);
  glUseProgram(current);
}

void program_info_log(GLuint program, GLsizei size, GLsizei *length, GLchar *log) {
  for (const FailedProgram &entry : failed)
    if (entry.program == program && program && size > 0) {
      GLsizei n = static_cast<GLsizei>(std::strlen(entry.log));
      if (n > size - 1) n = size - 1;
      std::memcpy(log, entry.log, n);
      log[n] = 0;
      if (length) *length = n;
      return;
    }
  glGetProgramInfoLog(program, size, length, log);
}

void gen_program_pipelines(GLsizei n, GLuint *pipelines) {
  for (GLsizei i = 0; i < n; i++) pipelines[i] = static_cast<GLuint>(i + 1);
}
void bind_program_pipeline(GLuint) {}
void use_program_stages(GLuint, GLbitfield, GLuint) {}

// --- display lists -----------------------------------------------------------
// A list is a range of triangle vertices in one buffer and the advance its
// translation adds. Names run from 1 and are not reused.
struct List {
  int first, count;
  float advance;
};
constexpr int maxLists = 1024;
List lists[maxLists + 1];
GLuint listsMade, listBase, compiling;
constexpr int maxVertices = 1 << 18;
float vertices[maxVertices][2];
int vertexCount;
GLuint glyphBuffer;
// The buffer lags behind `vertices` until the next glCallLists.
bool buffered;

void make_glyph_program() {
  GLuint vertex = compile(GL_VERTEX_SHADER, 1, &glyphVertex);
  GLuint fragment = compile(GL_FRAGMENT_SHADER, 1, &glyphFragment);
  glyphProgram = glCreateProgram();
  glAttachShader(glyphProgram, vertex);
  glAttachShader(glyphProgram, fragment);
  glLinkProgram(glyphProgram);
  glDetachShader(glyphProgram, vertex);
  glDetachShader(glyphProgram, fragment);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  glyphMatrix = glGetUniformLocation(glyphProgram, "m");
  glGenBuffers(1, &glyphBuffer);
}

}  // namespace

// --- the modelview matrix ------------------------------------------------------
void glLoadIdentity() {
  for (int i = 0; i < 16; i++) modelview[i] = i % 5 == 0 ? 1.f : 0.f;
}

void glScalef(GLfloat x, GLfloat y, GLfloat z) {
  for (int i = 0; i < 4; i++) {
    modelview[i] *= x;
    modelview[4 + i] *= y;
    modelview[8 + i] *= z;
  }
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  // Within a list the translation is the list's advance.
  if (compiling) {
    lists[compiling].advance += x;
    return;
  }
  for (int i = 0; i < 4; i++)
    modelview[12 + i] = modelview[i] * x + modelview[4 + i] * y + modelview[8 + i] * z + modelview[12 + i];
}

// --- rectangles ----------------------------------------------------------------
void glRects(GLshort x1, GLshort y1, GLshort x2, GLshort y2) {
  const float *m = modelview;
  glVertexAttrib4f(1, m[0] * x1 + m[12], m[5] * y1 + m[13], m[0] * x2 + m[12], m[5] * y2 + m[13]);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// --- display lists -------------------------------------------------------------
GLuint glGenLists(GLsizei range) {
  if (range <= 0 || listsMade + range > maxLists) return 0;
  GLuint first = listsMade + 1;
  listsMade += range;
  return first;
}

void glNewList(GLuint list, GLenum) {
  if (list == 0 || list > listsMade) return;
  compiling = list;
  lists[list] = {vertexCount, 0, 0};
}

void glEndList() {
  if (!compiling) return;
  lists[compiling].count = vertexCount - lists[compiling].first;
  compiling = 0;
  buffered = false;
}

// Only triangles are kept.
void glBegin(GLenum) {}
void glEnd() {}

void glVertex2f(GLfloat x, GLfloat y) {
  if (!compiling || vertexCount >= maxVertices) return;
  vertices[vertexCount][0] = x;
  vertices[vertexCount][1] = y;
  vertexCount++;
}

void glListBase(GLuint base) { listBase = base; }

void glCallLists(GLsizei n, GLenum type, const void *names) {
  if (type != GL_UNSIGNED_BYTE) return;
  if (!glyphProgram) make_glyph_program();
  glUseProgram(glyphProgram);
  glBindBuffer(GL_ARRAY_BUFFER, glyphBuffer);
  if (!buffered) {
    glBufferData(GL_ARRAY_BUFFER, vertexCount * sizeof vertices[0], vertices, GL_STATIC_DRAW);
    buffered = true;
  }
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  const unsigned char *bytes = static_cast<const unsigned char *>(names);
  for (GLsizei i = 0; i < n; i++) {
    GLuint name = listBase + bytes[i];
    if (name == 0 || name > listsMade) continue;
    const List &list = lists[name];
    if (list.count) {
      glUniform4f(glyphMatrix, modelview[0], modelview[5], modelview[12], modelview[13]);
      glDrawArrays(GL_TRIANGLES, list.first, list.count);
    }
    glTranslatef(list.advance, 0, 0);
  }
  glDisableVertexAttribArray(0);
  glUseProgram(current);
}

void glDeleteLists(GLuint list, GLsizei range) {
  for (GLsizei i = 0; i < range; i++)
    if (list + i >= 1 && list + i <= listsMade) lists[list + i] = {0, 0, 0};
}

void gles_forget() {
  rectShader = glyphProgram = glyphBuffer = current = 0;
  rectVersion[0] = 0;
  madeCount = 0;
  buffered = false;
}

// --- entry points by name --------------------------------------------------------
void *gles_proc(const char *name) {
  struct Entry {
    const char *name;
    void *address;
  };
#define ES(f) {#f, reinterpret_cast<void *>(&f)}
  static const Entry entries[] = {
      {"glCreateShaderProgramv", reinterpret_cast<void *>(&create_shader_program)},
      {"glUseProgram", reinterpret_cast<void *>(&use_program)},
      {"glUniform2f", reinterpret_cast<void *>(&uniform_2f)},
      {"glProgramUniform1f", reinterpret_cast<void *>(&program_uniform_1f)},
      {"glGetProgramInfoLog", reinterpret_cast<void *>(&program_info_log)},
      {"glGenProgramPipelines", reinterpret_cast<void *>(&gen_program_pipelines)},
      {"glBindProgramPipeline", reinterpret_cast<void *>(&bind_program_pipeline)},
      {"glUseProgramStages", reinterpret_cast<void *>(&use_program_stages)},
      ES(glActiveTexture),
      ES(glBindFramebuffer),
      ES(glBindRenderbuffer),
      ES(glBlitFramebuffer),
      ES(glCheckFramebufferStatus),
      ES(glFramebufferRenderbuffer),
      ES(glFramebufferTexture2D),
      ES(glGetProgramiv),
      ES(glGetShaderInfoLog),
      ES(glRenderbufferStorage),
  };
#undef ES
  for (const Entry &entry : entries)
    if (std::strcmp(entry.name, name) == 0) return entry.address;
  return nullptr;
}
