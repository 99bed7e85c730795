#include "frame.h"

#include <cstring>

#include "gl.h"
#include "platform.h"
#include "shader.h"
#include "text.h"

const char *glEntryNames[11] = {
    "glCreateShaderProgramv", "glGenProgramPipelines", "glBindProgramPipeline",
    "glUseProgramStages",     "glProgramUniform1f",    "glGetProgramiv",
    "glGetProgramInfoLog",    "glGetShaderInfoLog",    "glBindFramebuffer",
    "glFramebufferTexture2D", "glBlitFramebuffer",
};
void *glEntryPoints[11];

// The show's program is the source as it is; the blur's is the same source
// with BLUR defined after its version line, which leaves the scene pass out.
// The version line is the source's own first line (#version 430, or 300 es
// for the translation), copied.
static const char blurDefine[] = "#define BLUR\n";
static char versionLine[32];
static const char *sourceParts[4] = {nullptr, versionLine, blurDefine};
static char programLog[1024];
// The show's program and the blur's.
static GLuint programs[2];

int intro_init() {
  for (int slot = 0; slot < 11; slot++) {
    glEntryPoints[slot] = gl_proc(glEntryNames[slot]);
    if (!glEntryPoints[slot]) return 0;
  }
  return 1;
}

static void use_program(GLuint program) {
  reinterpret_cast<PFNGLUSEPROGRAMPROC>(gl_proc("glUseProgram"))(program);
}

int program_init(const char *source) {
  auto create = reinterpret_cast<PFNGLCREATESHADERPROGRAMVPROC>(gl_proc("glCreateShaderProgramv"));
  sourceParts[0] = source ? source : shaderSource;
  const char *rest = sourceParts[0];
  while (*rest++ != '\n') {
  }
  const size_t length = static_cast<size_t>(rest - sourceParts[0]);
  const size_t kept = length < sizeof versionLine ? length : sizeof versionLine - 1;
  std::memcpy(versionLine, sourceParts[0], kept);
  versionLine[kept] = 0;
  sourceParts[3] = rest;
  programs[0] = create(GL_FRAGMENT_SHADER, 1, sourceParts);
  programs[1] = create(GL_FRAGMENT_SHADER, 3, sourceParts + 1);
  use_program(programs[0]);
  // The show's log, or the blur's when the show's linked.
  GLint linked = 0;
  for (int i = 0; i < 2 && (i == 0 || linked); i++) {
    reinterpret_cast<PFNGLGETPROGRAMIVPROC>(glEntryPoints[5])(programs[i], GL_LINK_STATUS, &linked);
    reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(glEntryPoints[6])(programs[i], sizeof programLog, nullptr,
                                                                    programLog);
  }
  if (!linked) message_box(programLog, "ProgramInfo");
  return linked != 0;
}

// uU = (x, y), the entry point looked up afresh for every write.
static void set_uU(float x, float y) {
  reinterpret_cast<PFNGLUNIFORM2FPROC>(gl_proc("glUniform2f"))(1, x, y);
}

static void bind_framebuffer(GLenum target, GLuint framebuffer) {
  reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glEntryPoints[8])(target, framebuffer);
}

// The frame buffer the frame is drawn into: the window's, the window's
// offscreen frame or the windowless renderer's.
static GLuint frame_target() {
  GLint target;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  return static_cast<GLuint>(target);
}

// A texture drawn into through a framebuffer of its own, sized on demand.
struct Target {
  GLuint framebuffer, texture;
  GLint format;
  int width, height;
};

// Binds the target's framebuffer with its texture as the width x height
// colour, (re)making the texture when its size differs. Texture 1 is on unit
// 0 afterwards.
static void target_bind(Target *target, int width, int height) {
  bind_framebuffer(GL_FRAMEBUFFER, target->framebuffer);
  if (target->width == width && target->height == height) return;
  target->width = width;
  target->height = height;
  glBindTexture(GL_TEXTURE_2D, target->texture);
  // No contents: the type is the one OpenGL ES requires with the format.
  glTexImage2D(GL_TEXTURE_2D, 0, target->format, width, height, 0, GL_RGBA,
               target->format == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
  // The program fetches texels and weighs them itself: no filtering, which
  // also keeps the float target complete where float textures cannot be
  // filtered (WebGL2 without its extension).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(glEntryPoints[9])(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                                   GL_TEXTURE_2D, target->texture, 0);
  glBindTexture(GL_TEXTURE_2D, 1);
}

// The frame's size: the viewport's, which the passes keep.
static void frame_size(GLint *width, GLint *height) {
  GLint view[4];
  glGetIntegerv(GL_VIEWPORT, view);
  *width = view[2];
  *height = view[3];
}


// The noise pass's output depends on the pixel alone: it is drawn once into
// texture 3 (framebuffer 3), 800x600 at every frame size, so that the
// landscape built from it is the same picture at every size. Each frame
// puts it on unit 1, where the scene reads it, and copies it into the
// frame's lower-left 800x600 (all of an 800x600 frame). The frame is
// cleared to 0 before it, so the copy's 0 in G and B is what the frame holds
// there.
static Target noiseTarget = {3, 3, GL_RGBA8, 0, 0};

static void noise_pass() {
  GLuint target = frame_target();
  int made = noiseTarget.width;
  target_bind(&noiseTarget, 800, 600);
  if (!made) {
    GLint view[4];
    glGetIntegerv(GL_VIEWPORT, view);
    glViewport(0, 0, 800, 600);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT);
    // Noise into R (and A).
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
    set_uU(0, 0);
    glLoadIdentity();
    glRects(-1, -1, 1, 1);
    glViewport(view[0], view[1], view[2], view[3]);
  }
  // Texture 3 on unit 1, where the program reads its noise.
  auto active = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(gl_proc("glActiveTexture"));
  active(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 3);
  active(GL_TEXTURE0);
  bind_framebuffer(GL_DRAW_FRAMEBUFFER, target);
  reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(glEntryPoints[10])(0, 0, 800, 600, 0, 0, 800, 600,
                                                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
  bind_framebuffer(GL_FRAMEBUFFER, target);
}

void frame_pass(float t, int pass) {
  switch (pass) {
    case pass_noise:
      noise_pass();
      break;
    case pass_titles:
      // Title coverage into G. The glyph passes draw white without a
      // program: the fixed pipeline's current colour is (1, 1, 1, 1), the
      // show's white pass, at a fraction of the cost.
      glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
      use_program(0);
      text_draw_titles();
      use_program(programs[0]);
      break;
    case pass_greetings:
      // Greeting coverage into B.
      glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_TRUE);
      use_program(0);
      text_draw_greetings();
      use_program(programs[0]);
      glLoadIdentity();
      break;
    case pass_setup:
      // Texture 1 on unit 0, without mipmaps (the program fetches its
      // texels and weighs them itself).
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glBindTexture(GL_TEXTURE_2D, 1);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      break;
    case pass_scene:
    case pass_post: {
      // Each reads the frame as it stands so far, the whole frame.
      GLint width, height;
      frame_size(&width, &height);
      glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, width, height, 0);
      if (pass == pass_post) {
        frame_post(t);
        break;
      }
      set_uU(t, 2);
      glRects(-1, -1, 1, 1);
      break;
    }
  }
}

// The blur's column sums: texture 2, RGBA32F so that the partial sums keep
// their fractions, drawn through framebuffer 2. Both blur passes run the
// blur's program, which the costly scene pass does not weigh down. It is as
// large as the frame.
static Target blurTarget = {2, 2, GL_RGBA32F, 0, 0};

void frame_post(float t, unsigned program) {
  GLuint target = frame_target();
  GLint width, height;
  frame_size(&width, &height);
  use_program(program ? program : programs[1]);
  target_bind(&blurTarget, width, height);
  // Vertical sums of texture 1 into texture 2, then the post pass on them
  // into the frame.
  set_uU(t, 4);
  glRects(-1, -1, 1, 1);
  bind_framebuffer(GL_FRAMEBUFFER, target);
  glBindTexture(GL_TEXTURE_2D, 2);
  set_uU(t, 3);
  glRects(-1, -1, 1, 1);
  glBindTexture(GL_TEXTURE_2D, 1);
  use_program(programs[0]);
}

void frame_draw(float t, int last) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (int pass = pass_noise; pass <= last; pass++) frame_pass(t, pass);
}

// The frame of a window that is not 4:3: framebuffer 1 with renderbuffer 1
// as its RGBA8 colour (the frame's masks travel in alpha), sized on demand;
// the depth the passes clear is never tested, so it has none.
static int offscreenSize[2];

static void offscreen_bind(int width, int height) {
  bind_framebuffer(GL_FRAMEBUFFER, 1);
  if (offscreenSize[0] == width && offscreenSize[1] == height) return;
  offscreenSize[0] = width;
  offscreenSize[1] = height;
  reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(gl_proc("glBindRenderbuffer"))(GL_RENDERBUFFER, 1);
  reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(gl_proc("glRenderbufferStorage"))(GL_RENDERBUFFER, GL_RGBA8,
                                                                                   width, height);
  reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(gl_proc("glFramebufferRenderbuffer"))(
      GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 1);
}

void frame_forget() {
  noiseTarget.width = noiseTarget.height = 0;
  blurTarget.width = blurTarget.height = 0;
  offscreenSize[0] = offscreenSize[1] = 0;
}

void frame_draw_window(float t) {
  GLint client[4];
  glGetIntegerv(GL_VIEWPORT, client);
  const int width = client[2], height = client[3];
  // The picture is 16:9: as wide as the client, or as wide as a 16:9
  // picture as high as the client where the client is wider than that. The
  // frame around it is 4:3, as wide as the picture.
  const int pictureWidth = width * 9 > height * 16 ? (height * 16 + 4) / 9 : width;
  const int frameHeight = (pictureWidth * 3 + 2) / 4;
  if (width * 3 == height * 4 || frameHeight < 8) {
    frame_draw(t);
    return;
  }
  const GLuint window = frame_target();
  offscreen_bind(pictureWidth, frameHeight);
  glViewport(0, 0, pictureWidth, frameHeight);
  frame_draw(t);
  // The rows the post pass draws, |screenPos.y| <= .75, start at the first
  // whose centre lies an eighth of the frame up; as many of them as the
  // client has rows, centred, black around them.
  const int bar = (frameHeight + 3) / 8;
  const int pictureHeight = frameHeight - 2 * bar < height ? frameHeight - 2 * bar : height;
  const int x = (width - pictureWidth) / 2, y = (height - pictureHeight) / 2;
  bind_framebuffer(GL_DRAW_FRAMEBUFFER, window);
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT);
  reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(glEntryPoints[10])(0, bar, pictureWidth, bar + pictureHeight, x, y,
                                                                x + pictureWidth, y + pictureHeight,
                                                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
  bind_framebuffer(GL_FRAMEBUFFER, window);
}
