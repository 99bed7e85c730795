// The Linux backend of the platform layer: SDL2 for the window, the OpenGL
// context and events; the audio output is audio_linux.cpp.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/keysym.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gl.h"
#include "platform.h"

// --- window, context and messages ----------------------------------------

static int quitPosted;  // a quit request waiting behind the queued events
#if defined(SDL_VIDEO_DRIVER_X11)
// On X11 the key state is read from the server, for the whole display.
static Display *keyDisplay;
static KeyCode escapeKey;
#endif

ModuleHandle module_handle() { return nullptr; }

static SDL_Window *window_of(WindowContext *context) {
  return static_cast<SDL_Window *>(context->hWnd);
}

// Says on stderr why the window could not be made, with SDL's own account
// of the failing step; the message box that follows only names the step.
static int window_failed(const char *why) {
  std::fprintf(stderr, "window_init: %s (%s)\n", why, SDL_GetError());
  return 0;
}

int window_init(WindowContext *context) {
  // The window's class name towards the window system.
  setenv("SDL_VIDEO_X11_WMCLASS", context->className, 1);
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  // Only drivers that show a window to someone: never the offscreen or
  // dummy ones, which would run the show where nobody can see or end it.
  // SDL_VIDEODRIVER in the environment would win over a normal hint.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland,KMSDRM", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return window_failed("no display reachable: neither an X server (DISPLAY) nor a Wayland compositor answered");

  // A double-buffered RGBA8 frame buffer with depth; the alpha channel
  // carries the masks from pass to pass.
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);

  // Windowed: 800x600, centred below. Fullscreen: the primary screen at the
  // resolution it has, without a mode switch; the window is made as large
  // as the screen and without a frame, so that it covers the screen even
  // where no window manager takes the fullscreen request.
  Uint32 flags = SDL_WINDOW_OPENGL;
  SDL_Rect place = {static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(0)),
                    static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(0)), 800, 600};
  if (!context->fullscreen)
    flags |= SDL_WINDOW_RESIZABLE;
  else if (SDL_GetDisplayBounds(0, &place) == 0)
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
  else
    return window_failed("the primary screen's size is not known");
  SDL_Window *window = SDL_CreateWindow("Intro", place.x, place.y, place.w, place.h, flags);
  context->hWnd = window;
  if (!window) return window_failed("no OpenGL window: the display offers no OpenGL, or no RGBA8 frame buffer with depth");
  if (context->fullscreen) {
    SDL_ShowCursor(SDL_DISABLE);
  } else {
    // Centre the window with its frame, halves rounded down, on the
    // primary screen.
    int top, left, bottom, right;
    SDL_Rect screen;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0 &&
        SDL_GetDisplayBounds(0, &screen) == 0) {
      int x = (screen.w - (800 + left + right)) >> 1;
      int y = (screen.h - (600 + top + bottom)) >> 1;
      SDL_SetWindowPosition(window, screen.x + x + left, screen.y + y + top);
    }
  }
  context->hDC = window;

  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    // A driver without OpenGL 4.3: its default context, whose entry points
    // intro_init then finds wanting.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    gl = SDL_GL_CreateContext(window);
  }
  context->hRC = gl;
  if (!gl) return window_failed("the OpenGL driver offers no context for this window");
  if (SDL_GL_MakeCurrent(window, gl) != 0) return window_failed("the OpenGL context cannot be made current");
  // One display refresh a swap at least, so that no frame is shown torn,
  // where the driver offers the choice; a driver that refuses presents the
  // frames as they are drawn.
  SDL_GL_SetSwapInterval(1);

  // The window's background until the first frame, in both buffers: red 48,
  // green 32, blue 16. The clear colour goes back to (0, 0, 0, 0), which the
  // frames rely on. The last call is a swap: Mesa's software renderer reads
  // the drawable's size at the first drawing after a swap, and the window
  // may be resized or maximised during the pause before the first frame.
  int w, h;
  SDL_GL_GetDrawableSize(window, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(48 / 255.f, 32 / 255.f, 16 / 255.f, 1);
  for (int buffer = 0; buffer < 2; buffer++) {
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
  }
  glClearColor(0, 0, 0, 0);
  SDL_DisableScreenSaver();
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    keyDisplay = info.info.x11.display;
    escapeKey = XKeysymToKeycode(keyDisplay, XK_Escape);
  }
#endif
  return 1;
}

void window_end(WindowContext *context) {
  SDL_Window *window = window_of(context);
  if (context->hRC) {
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context->hRC));
  }
  if (window) SDL_DestroyWindow(window);
  if (context->fullscreen) SDL_ShowCursor(SDL_ENABLE);
#if defined(SDL_VIDEO_DRIVER_X11)
  keyDisplay = nullptr;
#endif
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Keeps the viewport equal to the drawable part of the window.
static void follow_size(SDL_Window *window) {
  if (!SDL_GL_GetCurrentContext()) return;
  int w = 0, h = 0;
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) SDL_GL_GetDrawableSize(window, &w, &h);
  glViewport(0, 0, w, h);
}

static int asks_to_quit(const SDL_Event &event) {
  switch (event.type) {
    case SDL_QUIT:
      return 1;
    case SDL_WINDOWEVENT:
      return event.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_KEYDOWN:
      return event.key.keysym.sym == SDLK_ESCAPE;
  }
  return 0;
}

// The window's answer to one event.
static void window_event(const SDL_Event &event) {
  if (asks_to_quit(event)) {
    quitPosted = 1;
    return;
  }
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_MINIMIZED:
      case SDL_WINDOWEVENT_MAXIMIZED:
      case SDL_WINDOWEVENT_RESTORED:
        follow_size(SDL_GetWindowFromID(event.window.windowID));
        break;
    }
  }
}

// Whether the window drawn into is minimised: nothing of a frame would show.
static int window_minimised() {
  SDL_Window *window = SDL_GL_GetCurrentWindow();
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED);
}

int message_take(int *quit) {
  SDL_Event event;
  if (SDL_PollEvent(&event)) {
    window_event(event);
    return 1;
  }
  if (quitPosted) {
    // Like a posted quit message, it comes after everything queued before it.
    quitPosted = 0;
    *quit = 1;
    return 1;
  }
  if (window_minimised()) {
    // No frames while minimised: the queue is looked at ten times a second
    // (SDL's own wait looks every millisecond while no window shows). The
    // music clock reads the playback position, so the picture is where the
    // sound is once it shows again.
    SDL_Delay(100);
    return 1;
  }
  return 0;
}

void message_discard() {
  // Quit requests and the window's own events (size, minimise, restore,
  // expose, focus) stay in the queue for the next frame to take; anything
  // else arriving while a frame was drawn is dropped.
  SDL_PumpEvents();
  SDL_Event event;
  if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
      !asks_to_quit(event) && event.type != SDL_WINDOWEVENT)
    SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

int escape_down() {
#if defined(SDL_VIDEO_DRIVER_X11)
  // The server's key state, whichever window has the keyboard.
  if (keyDisplay && escapeKey) {
    char keys[32];
    XQueryKeymap(keyDisplay, keys);
    return (keys[escapeKey / 8] >> (escapeKey % 8)) & 1;
  }
#endif
  // Elsewhere only the state SDL keeps for the focused window.
  return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_ESCAPE];
}

void window_swap(WindowContext *context) { SDL_GL_SwapWindow(window_of(context)); }

// --- graphics and messages ---------------------------------------------------

// The entry points whose presence can be judged: the OpenGL version that
// made each core, and the extension that offers it to older contexts.
namespace {
struct GlEntry {
  const char *name;
  int version;  // major * 10 + minor
  const char *extension;
};
const GlEntry glEntries[] = {
    {"glCreateShaderProgramv", 41, "GL_ARB_separate_shader_objects"},
    {"glGenProgramPipelines", 41, "GL_ARB_separate_shader_objects"},
    {"glBindProgramPipeline", 41, "GL_ARB_separate_shader_objects"},
    {"glUseProgramStages", 41, "GL_ARB_separate_shader_objects"},
    {"glProgramUniform1f", 41, "GL_ARB_separate_shader_objects"},
    {"glGetProgramiv", 20, nullptr},
    {"glGetProgramInfoLog", 20, nullptr},
    {"glGetShaderInfoLog", 20, nullptr},
    {"glUseProgram", 20, nullptr},
    {"glUniform2f", 20, nullptr},
    {"glBindFramebuffer", 30, "GL_ARB_framebuffer_object"},
    {"glFramebufferTexture2D", 30, "GL_ARB_framebuffer_object"},
    {"glBlitFramebuffer", 30, "GL_ARB_framebuffer_object"},
};

// Version of the current context as major * 10 + minor, 0 without one.
int context_version() {
  if (!SDL_GL_GetCurrentContext()) return 0;
  const char *text = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
  return major * 10 + minor;
}
}  // namespace

// GLX answers an address for any name, whether the context has the
// function or not: the entries above are judged by the current context's
// version and extensions; other names are taken as GLX gives them.
void *gl_proc(const char *name) {
  void *address = SDL_GL_GetProcAddress(name);
  if (!address) return nullptr;
  for (const GlEntry &entry : glEntries)
    if (!std::strcmp(entry.name, name)) {
      int version = context_version();
      if (version >= entry.version) return address;
      return version && entry.extension && SDL_GL_ExtensionSupported(entry.extension) ? address : nullptr;
    }
  return address;
}

void message_box(const char *text, const char *caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  // On X11 SDL draws the box itself, in a font of the X server's (the misc
  // bitmap fonts); where a display is named but the box fails, say why.
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, text, nullptr) != 0 &&
      (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")))
    std::fprintf(stderr, "%s: the message box cannot be shown (%s)\n", caption, SDL_GetError());
}

// --- time ------------------------------------------------------
// (The audio output is in audio_linux.cpp.)

// The monotonic clock of the sound server's timing reports, so that frame
// times and sound times can be compared (audio_linux.cpp logs both).
double clock_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}
