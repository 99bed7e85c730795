/*
 * Runs the frame code without a window or surface. open_display tries EGL displays in turn until
 * one gives an OpenGL 4.3 compatibility context made current with no surface. headless_init then
 * builds a framebuffer of renderbuffers at the asked size, and frames drawn into it are read back
 * by headless_read. headless_resize can rebuild that storage at another size. headless_end
 * releases the context and display. The file's statics (display, context, object names, size,
 * error) carry this state between the calls, and GL_(name) reaches the buffer and fence entry
 * points through buffer_procs.
 */
#include "headless.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

#include "gl.h"
#include "platform.h"

static EGLDisplay display = EGL_NO_DISPLAY;
static EGLContext context = EGL_NO_CONTEXT;
// The frame's objects. The frame code takes framebuffers and renderbuffers
// 1 to 3 by name, as a window's context leaves them free; these names stay
// clear of them.
static GLuint framebuffer, colour, depth;
static const char *error = "";

// Accepts a hit only as a whole space-separated word. Looking for "EGL_KHR_x" in "EGL_KHR_xy
// EGL_KHR_x", the first hit is skipped because the character after it is 'y', and the second is
// accepted. A null list gives 0.
static int has_extension(const char *list, const char *name) {
  if (!list) return 0;
  size_t n = std::strlen(name);
  for (const char *p = list; (p = std::strstr(p, name)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return 1;
  return 0;
}

// Initialises `candidate` and creates a compatibility context on it.
static int try_display(EGLDisplay candidate) {
  // Each failure after eglInitialize terminates the candidate again. Only a full success writes
  // the file's display and context.
  if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, nullptr, nullptr)) return 0;
  if (!has_extension(eglQueryString(candidate, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context") ||
      !eglBindAPI(EGL_OPENGL_API)) {
    eglTerminate(candidate);
    return 0;
  }
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // When no config matches, count stays 0 and the context is asked for with EGL_NO_CONFIG_KHR
  // instead.
  eglChooseConfig(candidate, configAttribs, &config, 1, &count);
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext created = eglCreateContext(candidate, count ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                        contextAttribs);
  if (created == EGL_NO_CONTEXT ||
      !eglMakeCurrent(candidate, EGL_NO_SURFACE, EGL_NO_SURFACE, created)) {
    if (created != EGL_NO_CONTEXT) eglDestroyContext(candidate, created);
    eglTerminate(candidate);
    return 0;
  }
  display = candidate;
  context = created;
  return 1;
}

// Mesa's surfaceless platform first (it picks a GPU's render node where
// there is one), then the EGL devices a GPU driver offers.
static int open_display() {
  const char *clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // Without eglGetPlatformDisplayEXT neither platform can be asked for, so only the default
  // display is tried.
  if (!getPlatformDisplay) return try_display(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  if (has_extension(clientExtensions, "EGL_MESA_platform_surfaceless") &&
      try_display(getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)))
    return 1;
  auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (has_extension(clientExtensions, "EGL_EXT_platform_device") && queryDevices) {
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (queryDevices(16, devices, &count))
      for (EGLint i = 0; i < count; i++)
        if (try_display(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr))) return 1;
  }
  // The default display is the last resort after both platforms failed or were not offered.
  return try_display(eglGetDisplay(EGL_DEFAULT_DISPLAY));
}

// The frame's size.
static int size[2];

int headless_init(int width, int height) {
  if (!open_display()) {
    error = "no EGL display offers an OpenGL 4.3 compatibility context";
    return 0;
  }
  // These names are bound without being generated. Renderbuffers and framebuffers have separate
  // name spaces, so 16 serves as both a renderbuffer and the framebuffer.
  colour = 16;
  depth = 17;
  framebuffer = 16;
  // A failed framebuffer ends everything, so a later headless_init starts again from no display.
  if (!headless_resize(width, height)) {
    headless_end();
    return 0;
  }
  return 1;
}

// Can run again on the same names: new storage replaces the old at the new size. The size is kept
// for headless_read.
int headless_resize(int width, int height) {
  auto bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(gl_proc("glBindFramebuffer"));
  auto bindRenderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(gl_proc("glBindRenderbuffer"));
  auto storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(gl_proc("glRenderbufferStorage"));
  auto attach = reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(gl_proc("glFramebufferRenderbuffer"));
  auto status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(gl_proc("glCheckFramebufferStatus"));
  size[0] = width;
  size[1] = height;
  bindRenderbuffer(GL_RENDERBUFFER, colour);
  storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  bindRenderbuffer(GL_RENDERBUFFER, depth);
  storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  // On failure the viewport is left as it was, and headless_error returns this text.
  if (status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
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

// rgba must hold width * height * 4 bytes. Alignment 1 packs the rows with no padding, so a width
// of 801 gives rows of 3204 bytes. Rows come bottom row first, as glReadPixels returns them.
void headless_read(uint8_t *rgba) {
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size[0], size[1], GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// The entry points of the pixel buffers and fences (OpenGL 1.5 to 3.2),
// reached through gl_proc once.
struct BufferProcs {
  PFNGLGENBUFFERSPROC GenBuffers;
  PFNGLBINDBUFFERPROC BindBuffer;
  PFNGLBUFFERDATAPROC BufferData;
  PFNGLMAPBUFFERRANGEPROC MapBufferRange;
  PFNGLUNMAPBUFFERPROC UnmapBuffer;
  PFNGLFENCESYNCPROC FenceSync;
  PFNGLCLIENTWAITSYNCPROC ClientWaitSync;
  PFNGLDELETESYNCPROC DeleteSync;
};

// The local static resolves the entry points at the first call and keeps them for the life of the
// process, even across headless_end.
static const BufferProcs &buffer_procs() {
  static const BufferProcs procs = {
      reinterpret_cast<PFNGLGENBUFFERSPROC>(gl_proc("glGenBuffers")),
      reinterpret_cast<PFNGLBINDBUFFERPROC>(gl_proc("glBindBuffer")),
      reinterpret_cast<PFNGLBUFFERDATAPROC>(gl_proc("glBufferData")),
      reinterpret_cast<PFNGLMAPBUFFERRANGEPROC>(gl_proc("glMapBufferRange")),
      reinterpret_cast<PFNGLUNMAPBUFFERPROC>(gl_proc("glUnmapBuffer")),
      reinterpret_cast<PFNGLFENCESYNCPROC>(gl_proc("glFenceSync")),
      reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(gl_proc("glClientWaitSync")),
      reinterpret_cast<PFNGLDELETESYNCPROC>(gl_proc("glDeleteSync")),
  };
  return procs;
}
#define GL_(name) buffer_procs().name

#include "headless_ring.inc"

// Does nothing when no display is open. Otherwise it unbinds and destroys the context before
// terminating the display. The names are reset so a later headless_init sets them again.
void headless_end() {
  if (display == EGL_NO_DISPLAY) return;
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglTerminate(display);
  forget_slots();
  display = EGL_NO_DISPLAY;
  context = EGL_NO_CONTEXT;
  framebuffer = colour = depth = 0;
}

// The platform functions that windowless programs need.
void *gl_proc(const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }

void message_box(const char *text, const char *caption) {
  // No one to click a box away: the text goes to stderr only.
  std::fprintf(stderr, "%s: %s\n", caption, text);
}
