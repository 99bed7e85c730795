#include "frame.h"

#include "gl.h"
#include "platform.h"
#include "shader.h"
#include "text.h"

const char *glEntryNames[8] = {
    "glCreateShaderProgramv", "glGenProgramPipelines", "glBindProgramPipeline",
    "glUseProgramStages",     "glProgramUniform1f",    "glGetProgramiv",
    "glGetProgramInfoLog",    "glGetShaderInfoLog",
};
void *glEntryPoints[8];

// The source pointer's own address is the one-element array of strings.
static const char *shaderSourcePtr = shaderSource;
static char programLog[1024];

int intro_init() {
  for (int slot = 0; slot < 8; slot++) {
    glEntryPoints[slot] = gl_proc(glEntryNames[slot]);
    if (!glEntryPoints[slot]) return 0;
  }
  return 1;
}

int program_init() {
  GLuint program = reinterpret_cast<PFNGLCREATESHADERPROGRAMVPROC>(gl_proc("glCreateShaderProgramv"))(
      GL_FRAGMENT_SHADER, 1, &shaderSourcePtr);
  reinterpret_cast<PFNGLUSEPROGRAMPROC>(gl_proc("glUseProgram"))(program);
  GLint linked = 0;
  reinterpret_cast<PFNGLGETPROGRAMIVPROC>(glEntryPoints[5])(program, GL_LINK_STATUS, &linked);
  reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(glEntryPoints[6])(program, sizeof programLog, nullptr,
                                                                  programLog);
  if (!linked) message_box(programLog, "ProgramInfo");
  return linked != 0;
}

// uU = (x, y), the entry point looked up afresh for every write.
static void set_uU(float x, float y) {
  reinterpret_cast<PFNGLUNIFORM2FPROC>(gl_proc("glUniform2f"))(1, x, y);
}

void frame_pass(float t, int pass) {
  switch (pass) {
    case pass_noise:
      // Noise into R.
      glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
      set_uU(0, 0);
      glLoadIdentity();
      glRects(-1, -1, 1, 1);
      break;
    case pass_titles:
      // Title coverage into G.
      glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
      set_uU(0, 1);
      text_draw_titles();
      break;
    case pass_greetings:
      // Greeting coverage into B, same uniform.
      glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_TRUE);
      text_draw_greetings();
      glLoadIdentity();
      break;
    case pass_setup:
      // Texture 1 on unit 0, sampled without mipmaps.
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glBindTexture(GL_TEXTURE_2D, 1);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      break;
    case pass_scene:
    case pass_post:
      // Each reads the frame as it stands so far.
      glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 800, 600, 0);
      set_uU(t, pass == pass_scene ? 2 : 3);
      glRects(-1, -1, 1, 1);
      break;
  }
}

void frame_draw(float t, int last) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (int pass = pass_noise; pass <= last; pass++) frame_pass(t, pass);
}

// The frame of a window that is not 800x600: framebuffer 1 with
// renderbuffer 1 as its RGBA8 colour (the frame's masks travel in alpha);
// the depth the passes clear is never tested, so it has none.
static int offscreenMade;

static void offscreen_bind() {
  reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(gl_proc("glBindFramebuffer"))(GL_FRAMEBUFFER, 1);
  if (offscreenMade) return;
  offscreenMade = 1;
  reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(gl_proc("glBindRenderbuffer"))(GL_RENDERBUFFER, 1);
  reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(gl_proc("glRenderbufferStorage"))(GL_RENDERBUFFER, GL_RGBA8,
                                                                                   800, 600);
  reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(gl_proc("glFramebufferRenderbuffer"))(
      GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 1);
}

// Scales the offscreen frame onto the window's client area of width x
// height: the largest 4:3 rectangle that fits, centred, black around it.
static void offscreen_show(int width, int height) {
  int fitWidth = width, fitHeight = height;
  if (width * 3 > height * 4)
    fitWidth = height * 4 / 3;
  else
    fitHeight = width * 3 / 4;
  int x = (width - fitWidth) / 2, y = (height - fitHeight) / 2;
  auto bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(gl_proc("glBindFramebuffer"));
  bind(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT);
  reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(gl_proc("glBlitFramebuffer"))(
      0, 0, 800, 600, x, y, x + fitWidth, y + fitHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  bind(GL_FRAMEBUFFER, 0);
}

void frame_draw_window(float t) {
  GLint client[4];
  glGetIntegerv(GL_VIEWPORT, client);
  if ((client[2] == 800 && client[3] == 600) || !client[2] || !client[3]) {
    frame_draw(t);
    return;
  }
  offscreen_bind();
  glViewport(0, 0, 800, 600);
  frame_draw(t);
  offscreen_show(client[2], client[3]);
}
