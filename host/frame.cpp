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
// with BLUR defined after its version line, which leaves the scene and
// noise passes out, the scene's the same with SCENE defined, which keeps
// the scene pass alone. The version line is the source's own first line
// (#version 430, or 300 es for the translation), copied.
static const char *const programDefines[2] = {"#define BLUR\n", "#define SCENE\n"};
static char versionLine[32];
static const char *sourceParts[4] = {nullptr, versionLine};
static char programLog[1024];
// The show's program, the blur's and the scene's.
static GLuint programs[3];
// 1 with the show's own programs: the scene and post passes draw only the
// rows they do not leave empty, and empty the rest themselves. 0 with a
// program given as source (a variant's, a test's), which the passes leave
// to decide every row.
static int frameBanded;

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
  frameBanded = !source;
  const char *rest = sourceParts[0];
  while (*rest++ != '\n') {
  }
  const size_t length = static_cast<size_t>(rest - sourceParts[0]);
  const size_t kept = length < sizeof versionLine ? length : sizeof versionLine - 1;
  std::memcpy(versionLine, sourceParts[0], kept);
  versionLine[kept] = 0;
  sourceParts[3] = rest;
  programs[0] = create(GL_FRAGMENT_SHADER, 1, sourceParts);
  for (int i = 0; i < 2; i++) {
    sourceParts[2] = programDefines[i];
    programs[i + 1] = create(GL_FRAGMENT_SHADER, 3, sourceParts + 1);
  }
  use_program(programs[0]);
  // The log of the first that did not link, or of the last.
  GLint linked = 0;
  for (int i = 0; i < 3 && (i == 0 || linked); i++) {
    reinterpret_cast<PFNGLGETPROGRAMIVPROC>(glEntryPoints[5])(programs[i], GL_LINK_STATUS, &linked);
    reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(glEntryPoints[6])(programs[i], sizeof programLog, nullptr,
                                                                    programLog);
  }
  if (!linked) message_box(programLog, "ProgramInfo");
  return linked != 0;
}

unsigned frame_program(float mode) {
  if (mode > 1 && mode <= 2) return programs[2];
  if (mode > 2 && mode <= 4) return programs[1];
  return programs[0];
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
// The hash of every whole number the ground's visible stripes reach, one a
// texel (hashOf): texture 5, 256x256 RGBA32F, drawn once beside the noise.
static Target hashTarget = {5, 5, GL_RGBA32F, 0, 0};
// What the scene's pixels share, drawn once a frame before the scene
// (frameLoad): texture 4, 5x1 RGBA32F.
static Target valuesTarget = {4, 4, GL_RGBA32F, 0, 0};

// The pass of the given mode into a target of its own, width x height,
// the viewport is the frame's again afterwards.
static void target_pass(Target *target, int width, int height, float t, float mode) {
  GLint view[4];
  glGetIntegerv(GL_VIEWPORT, view);
  target_bind(target, width, height);
  glViewport(0, 0, width, height);
  set_uU(t, mode);
  glRects(-1, -1, 1, 1);
  glViewport(view[0], view[1], view[2], view[3]);
}

// Texture `texture` on unit `unit`, unit 0 active afterwards.
static void bind_unit(GLenum unit, GLuint texture) {
  auto active = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(gl_proc("glActiveTexture"));
  active(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  active(GL_TEXTURE0);
}

static void noise_pass() {
  GLuint target = frame_target();
  if (!noiseTarget.width) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glLoadIdentity();
    target_pass(&hashTarget, 256, 256, 0, 5);
    target_bind(&noiseTarget, 800, 600);
    glClear(GL_COLOR_BUFFER_BIT);
    // Noise into R (and A).
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
    target_pass(&noiseTarget, 800, 600, 0, 0);
  }
  // Texture 3 on unit 1, where the program reads its noise; the hash table
  // on unit 2.
  bind_unit(GL_TEXTURE1, 3);
  bind_unit(GL_TEXTURE2, 5);
  bind_framebuffer(GL_READ_FRAMEBUFFER, 3);
  bind_framebuffer(GL_DRAW_FRAMEBUFFER, target);
  reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(glEntryPoints[10])(0, 0, 800, 600, 0, 0, 800, 600,
                                                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
  bind_framebuffer(GL_FRAMEBUFFER, target);
}

// The band of rows a pass draws that leaves the rows of |screenPos.y| >
// limit empty: a row more each side than the program draws, so that its own
// test decides at the band's edge. With `clear` the rows outside it are
// emptied, as the program would leave them; the scissor stays on until
// band_end.
static void band_begin(float limit, int clear) {
  GLint width, height;
  frame_size(&width, &height);
  int bar = static_cast<int>((height - limit * height - 1) / 2) - 1;
  if (bar < 0 || !frameBanded) bar = 0;
  glEnable(GL_SCISSOR_TEST);
  if (clear) {
    glScissor(0, 0, width, bar);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, height - bar, width, bar);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glScissor(0, bar, width, height - 2 * bar);
}

static void band_end() {
  glDisable(GL_SCISSOR_TEST);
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
      if (pass == pass_scene) {
        // The frame's shared values first, onto unit 3.
        const GLuint target = frame_target();
        target_pass(&valuesTarget, 5, 1, t, 6);
        bind_framebuffer(GL_FRAMEBUFFER, target);
        bind_unit(GL_TEXTURE3, 4);
      }
      // Each reads the frame as it stands so far, the whole frame.
      GLint width, height;
      frame_size(&width, &height);
      glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, width, height, 0);
      if (pass == pass_post) {
        frame_post(t);
        break;
      }
      // The scene's own program, which leaves the rows beyond
      // |screenPos.y| = .8 empty.
      use_program(frame_program(2));
      set_uU(t, 2);
      band_begin(.8f, 1);
      glRects(-1, -1, 1, 1);
      band_end();
      use_program(programs[0]);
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
  use_program(program ? program : frame_program(4));
  target_bind(&blurTarget, width, height);
  // Vertical sums of texture 1 into texture 2, then the post pass on them
  // into the frame.
  // Both leave the rows beyond |screenPos.y| = .75 empty: the sums there
  // are never read, the picture there is black. A test's program draws
  // every row.
  const float limit = program ? 1.f : .75f;
  set_uU(t, 4);
  band_begin(limit, 0);
  glRects(-1, -1, 1, 1);
  band_end();
  bind_framebuffer(GL_FRAMEBUFFER, target);
  glBindTexture(GL_TEXTURE_2D, 2);
  set_uU(t, 3);
  band_begin(limit, 1);
  glRects(-1, -1, 1, 1);
  band_end();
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
  hashTarget.width = hashTarget.height = 0;
  valuesTarget.width = valuesTarget.height = 0;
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
  int pictureWidth, frameHeight;
  frame_for_window(width, height, &pictureWidth, &frameHeight);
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
