// The windowless context of headless.h on OpenGL ES 3.0 instead of desktop
// OpenGL: an ES 3.0 context of Mesa's surfaceless EGL platform (llvmpipe
// where there is no GPU) with the frame code on the ES layer (gles.h), for
// testing the browser edition's drawing natively.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstring>

#include "gles.h"
#include "headless.h"
#include "platform.h"

static EGLDisplay display = EGL_NO_DISPLAY;
static EGLContext context = EGL_NO_CONTEXT;
// The frame: framebuffer 16 with renderbuffers 16 (RGBA8) and 17 (depth),
// clear of the names 1 to 3 the frame code takes.
static const GLuint framebuffer = 16, colour = 16, depth = 17;
static const char *error = "";
static int size[2];

static int has_extension(const char *list, const char *name) {
  if (!list) return 0;
  size_t n = std::strlen(name);
  for (const char *p = list; (p = std::strstr(p, name)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return 1;
  return 0;
}

// An OpenGL ES 3.0 context on Mesa's surfaceless platform, current without
// a surface.
static int open_context() {
  const char *clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay || !has_extension(clientExtensions, "EGL_MESA_platform_surfaceless")) return 0;
  EGLDisplay candidate = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, nullptr, nullptr)) return 0;
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext created = EGL_NO_CONTEXT;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(candidate, configAttribs, &config, 1, &count))
    created = eglCreateContext(candidate, count ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttribs);
  if (created == EGL_NO_CONTEXT || !eglMakeCurrent(candidate, EGL_NO_SURFACE, EGL_NO_SURFACE, created)) {
    if (created != EGL_NO_CONTEXT) eglDestroyContext(candidate, created);
    eglTerminate(candidate);
    return 0;
  }
  display = candidate;
  context = created;
  return 1;
}

int headless_init(int width, int height) {
  if (!open_context()) {
    error = "Mesa's surfaceless EGL platform offers no OpenGL ES 3.0 context";
    return 0;
  }
  if (!headless_resize(width, height)) {
    headless_end();
    return 0;
  }
  return 1;
}

int headless_resize(int width, int height) {
  size[0] = width;
  size[1] = height;
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    error = "the RGBA8 frame buffer of the size asked for is incomplete";
    return 0;
  }
  glViewport(0, 0, width, height);
  return 1;
}

const char *headless_error() { return error; }

const char *headless_renderer() {
  const GLubyte *name = glGetString(GL_RENDERER);
  return name ? reinterpret_cast<const char *>(name) : "unknown";
}

void headless_finish() { glFinish(); }

void headless_read(uint8_t *rgba) {
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size[0], size[1], GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// ES 3.0 has the entry points of the pixel buffers and fences itself.
#define GL_(name) gl##name

#include "headless_ring.inc"

void headless_end() {
  if (display == EGL_NO_DISPLAY) return;
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglTerminate(display);
  forget_slots();
  display = EGL_NO_DISPLAY;
  context = EGL_NO_CONTEXT;
}

// The platform functions that windowless programs need.
void *gl_proc(const char *name) { return gles_proc(name); }

void message_box(const char *text, const char *caption) { std::fprintf(stderr, "%s: %s\n", caption, text); }
