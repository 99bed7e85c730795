// gl-info: the OpenGL context the show gets on this display and driver,
// made by the show's own window code (window_init: the 4.3 compatibility
// context it asks for, or the driver's default one), and printed as
//   renderer: GL_RENDERER
//   version: GL_VERSION
//   glsl: GL_SHADING_LANGUAGE_VERSION
//   entry points: all | missing
// (the last as intro_init finds them). Exit 0 with a context, 1 without one.
#include <cstdio>

#include "frame.h"
#include "gl.h"
#include "platform.h"

static WindowContext context = {nullptr, nullptr, nullptr, nullptr, 0, "zw_"};

static const char *gl_text(GLenum name) {
  const GLubyte *text = glGetString(name);
  return text ? reinterpret_cast<const char *>(text) : "(none)";
}

int main() {
  context.hInstance = module_handle();
  if (!window_init(&context)) {
    window_end(&context);
    return 1;
  }
  std::printf("renderer: %s\n", gl_text(GL_RENDERER));
  std::printf("version: %s\n", gl_text(GL_VERSION));
  std::printf("glsl: %s\n", gl_text(GL_SHADING_LANGUAGE_VERSION));
  std::printf("entry points: %s\n", intro_init() ? "all" : "missing");
  window_end(&context);
  return 0;
}
