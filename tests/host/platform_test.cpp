// The SDL backend of the platform layer in a virtual X server (run by
// tests/host/xserver_run.sh): window events that arrive while a frame is
// drawn, the frame's place in a window of another size, the choice of video
// driver against the environment, the Escape key read for the whole
// display, and the swap interval asked for.
// gtest first: the X headers define None as a macro.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "frame.h"
#include "gl.h"
#include "platform.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The backend's requests for a swap interval, seen through a stand-in: the
// backend is linked into this program, whose own definition comes before
// SDL's library. The stand-in passes each request on to SDL unless the test
// plays a driver that refuses.
namespace swap_requests {
int count;            // requests made
int last = -1;        // the interval last asked for
int withoutContext;   // requests made while no OpenGL context was current
bool refuse;          // answer -1 without asking SDL
int answer;           // the last answer given
std::string error;    // SDL's account of the last refusal
}  // namespace swap_requests

extern "C" int SDL_GL_SetSwapInterval(int interval) {
  using namespace swap_requests;
  static auto sdl = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "SDL_GL_SetSwapInterval"));
  count++;
  last = interval;
  if (!SDL_GL_GetCurrentContext()) withoutContext++;
  answer = refuse ? SDL_SetError("no swap control (the test's refusal)") : sdl(interval);
  if (answer != 0) error = SDL_GetError();
  return answer;
}

namespace {

class Platform : public ::testing::Test {
 protected:
  // One connection of the test's own for the whole program: the server
  // would reset whenever its last client left.
  static void SetUpTestSuite() { x = XOpenDisplay(nullptr); }
  void SetUp() override {
    swap_requests::refuse = false;
    ASSERT_NE(x, nullptr) << "needs an X server";
  }
  void TearDown() override {
    if (context.hWnd || context.hRC) window_end(&context);
  }

  // The X window behind the show's window.
  Window xwindow() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_TRUE(SDL_GetWindowWMInfo(static_cast<SDL_Window *>(context.hWnd), &info));
    return info.info.x11.window;
  }

  // The frame loop's first step: every queued message handled. (While the
  // window is minimised message_take also answers for the pause it makes
  // instead of a frame: then an empty queue ends the step.)
  void take_messages() {
    int quit = 0;
    SDL_Window *window = static_cast<SDL_Window *>(context.hWnd);
    SDL_Event next;
    while (message_take(&quit)) {
      if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) &&
          SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0)
        break;
    }
    EXPECT_EQ(quit, 0);
  }

  // Waits until SDL has queued the window event `what`, so that the
  // scratch read that follows finds it among the frame's arrivals.
  bool wait_for_event(Uint8 what) {
    for (int i = 0; i < 500; i++) {
      SDL_PumpEvents();
      SDL_Event events[64];
      int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
      for (int k = 0; k < n; k++)
        if (events[k].window.event == what) return true;
      SDL_Delay(10);
    }
    return false;
  }

  static inline Display *x = nullptr;
  WindowContext context = {nullptr, nullptr, nullptr, nullptr, 0, "zw_"};
};

void set_maximised(Display *x, Window w, bool on) {
  Atom state = XInternAtom(x, "_NET_WM_STATE", False);
  Atom values[2] = {XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                    XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
  XChangeProperty(x, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(values), on ? 2 : 0);
}

// Each change arrives while a frame is drawn, after the frame's messages were
// taken and before its scratch read; the next frame's messages then set the
// viewport to the client area (0x0 while minimised). The window manager's
// part (unmapping on minimise, the state and size of a maximised window) is
// played here, as the virtual server runs none.
TEST_F(Platform, ViewportFollowsWindowChangesMadeDuringFrames) {
  ASSERT_TRUE(window_init(&context)) << SDL_GetError();
  Window w = xwindow();
  int screenW = DisplayWidth(x, DefaultScreen(x)), screenH = DisplayHeight(x, DefaultScreen(x));
  struct Change {
    const char *what;
    Uint8 event;  // the SDL window event it brings
    int width, height;  // the viewport after it
  } changes[] = {
      {"resize", SDL_WINDOWEVENT_SIZE_CHANGED, 820, 640},
      {"minimise", SDL_WINDOWEVENT_MINIMIZED, 0, 0},
      {"restore", SDL_WINDOWEVENT_RESTORED, 820, 640},
      {"maximise", SDL_WINDOWEVENT_MAXIMIZED, screenW, screenH},
      {"unmaximise", SDL_WINDOWEVENT_RESTORED, 700, 500},
  };
  take_messages();
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    take_messages();
    glClear(GL_COLOR_BUFFER_BIT);
    std::string what = c.what;
    if (what == "resize") {
      XResizeWindow(x, w, 820, 640);
    } else if (what == "minimise") {
      XUnmapWindow(x, w);
    } else if (what == "restore") {
      XMapWindow(x, w);
    } else if (what == "maximise") {
      set_maximised(x, w, true);
      XMoveResizeWindow(x, w, 0, 0, screenW, screenH);
    } else {
      set_maximised(x, w, false);
      XResizeWindow(x, w, 700, 500);
    }
    XSync(x, False);
    window_swap(&context);
    ASSERT_TRUE(wait_for_event(c.event));
    message_discard();
    take_messages();
    GLint viewport[4] = {-1, -1, -1, -1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], c.width);
    EXPECT_EQ(viewport[3], c.height);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// A stand-in for the show's program, cheap for the software renderer: every
// pass paints red across the frame's columns and green up its rows (the
// frame's size, as the show's program takes it, from the copy in unit 0),
// so that where each part of the frame lands on the screen can be read back,
// and blue from its pass with every other pixel an eighth darker, a
// checkerboard that only a frame drawn at the window's own size and copied
// pixel for pixel shows: a smaller frame stretched to the window blurs it
// or breaks its alternation, while the gradients alone would look the same.
const char *gradientSource =
    "#version 430\n"
    "layout(location = 0) uniform sampler2D tex;\n"
    "layout(location = 1) uniform vec2 uU;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  float odd = mod(floor(gl_FragCoord.x) + floor(gl_FragCoord.y), 2.);\n"
    "  colour = vec4(gl_FragCoord.xy / vec2(textureSize(tex, 0)), uU.y / 4. - odd / 8., 1.);\n"
    "}\n";

// The window's pixels as the X server holds them, as 0xRRGGBB.
struct Shot {
  XImage *image = nullptr;
  ~Shot() {
    if (image) XDestroyImage(image);
  }
  unsigned long at(int column, int row) const { return XGetPixel(image, column, row); }
};

// After each change the frame for the window is drawn and presented at the
// window's size: a 4:3 window gets it as drawn; any other gets the 16:9
// middle of a 4:3 frame as wide as that picture, the picture as wide as the
// window or as high, centred, black around it, copied pixel for pixel. The
// pixels are read back from the X server, as a user would see them.
TEST_F(Platform, FrameFillsTheWindowAfterChanges) {
  ASSERT_TRUE(window_init(&context)) << SDL_GetError();
  ASSERT_TRUE(intro_init());
  ASSERT_TRUE(program_init(gradientSource));
  Window w = xwindow();
  int screenW = DisplayWidth(x, DefaultScreen(x)), screenH = DisplayHeight(x, DefaultScreen(x));
  ASSERT_TRUE(screenW == 1280 && screenH == 1024) << "the cases are for a 1280x1024 screen";
  struct Change {
    const char *what;
    int width, height;   // the client area after it
    int left, top;       // the picture's place in it, counted from the top left
    int pictureWidth, pictureHeight;
    int frameHeight, bar;  // the frame's rows, and those of it below the picture
  } changes[] = {
      {"resize taller than 16:9", 1000, 700, 0, 69, 1000, 562, 750, 94},
      {"maximise", 1280, 1024, 0, 152, 1280, 720, 960, 120},
      {"unmaximise smaller", 700, 500, 0, 54, 700, 393, 525, 66},
      {"resize wider than 16:9", 1200, 500, 155, 0, 889, 500, 667, 83},
      {"resize 4:3", 1024, 768, 0, 0, 1024, 768, 768, 0},
      {"back to 800x600", 800, 600, 0, 0, 800, 600, 600, 0},
  };
  take_messages();
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    std::string what = c.what;
    if (what == "maximise") {
      set_maximised(x, w, true);
      XMoveResizeWindow(x, w, 0, 0, c.width, c.height);
    } else {
      set_maximised(x, w, false);
      XResizeWindow(x, w, c.width, c.height);
    }
    XSync(x, False);
    ASSERT_TRUE(wait_for_event(SDL_WINDOWEVENT_SIZE_CHANGED));
    take_messages();
    frame_draw_window(0);
    glFinish();
    window_swap(&context);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], c.width) << "the viewport is the client area again";
    EXPECT_EQ(viewport[3], c.height);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The picture: red rising to the right, green upwards, over the frame;
    // black outside it. Read until the server has the frame.
    auto expected = [&](int column, int row) -> unsigned long {
      int u = column - c.left, v = row - c.top;
      if (u < 0 || v < 0 || u >= c.pictureWidth || v >= c.pictureHeight) return 0;
      // The gradient and the checkerboard at the frame's pixel shown here,
      // column u and row bar + pictureHeight - 1 - v from the bottom.
      double fx = (u + .5) / c.pictureWidth, fy = (c.bar + c.pictureHeight - v - .5) / c.frameHeight;
      const int odd = (u + c.bar + c.pictureHeight - 1 - v) % 2;
      auto channel = [](double value) { return static_cast<unsigned long>(value * 255 + .5); };
      return channel(fx) << 16 | channel(fy) << 8 | channel(.75 - odd / 8.);
    };
    auto near = [](unsigned long a, unsigned long b) {
      for (int shift = 0; shift < 24; shift += 8) {
        long d = static_cast<long>((a >> shift) & 255) - static_cast<long>((b >> shift) & 255);
        if (d < -3 || d > 3) return false;
      }
      return true;
    };
    int wrong = 0, firstColumn = -1, firstRow = -1;
    unsigned long seen = 0;
    for (int attempt = 0; attempt < 250; attempt++) {
      Shot shot;
      shot.image = XGetImage(x, w, 0, 0, c.width, c.height, AllPlanes, ZPixmap);
      ASSERT_NE(shot.image, nullptr);
      wrong = 0;
      for (int row = 0; row < c.height; row += 3)
        for (int column = 0; column < c.width; column += 3) {
          unsigned long pixel = shot.at(column, row) & 0xffffff;
          if (near(pixel, expected(column, row))) continue;
          if (!wrong++) firstColumn = column, firstRow = row, seen = pixel;
        }
      // The edges of the picture, exactly: black just outside, drawn inside.
      for (int row = 0; row < c.height; row++)
        for (int column : {c.left - 1, c.left, c.left + c.pictureWidth - 1, c.left + c.pictureWidth})
          if (column >= 0 && column < c.width && !near(shot.at(column, row) & 0xffffff, expected(column, row)))
            if (!wrong++) firstColumn = column, firstRow = row, seen = shot.at(column, row) & 0xffffff;
      for (int row : {c.top - 1, c.top, c.top + c.pictureHeight - 1, c.top + c.pictureHeight})
        for (int column = 0; column < c.width && row >= 0 && row < c.height; column++)
          if (!near(shot.at(column, row) & 0xffffff, expected(column, row)))
            if (!wrong++) firstColumn = column, firstRow = row, seen = shot.at(column, row) & 0xffffff;
      if (!wrong) break;
      SDL_Delay(20);
    }
    EXPECT_EQ(wrong, 0) << "first at column " << firstColumn << ", row " << firstRow << ": 0x" << std::hex << seen
                        << ", expected 0x" << expected(firstColumn, firstRow);
  }
}

// The window asks for one display refresh a swap, once its context is
// current; a driver that refuses does not stop the show, whose first frame
// then goes out as before.
TEST_F(Platform, AsksForOneRefreshASwap) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "the driver refuses" : "as the driver answers");
    swap_requests::count = swap_requests::withoutContext = 0;
    swap_requests::last = -1;
    swap_requests::refuse = refuse;
    ASSERT_TRUE(window_init(&context)) << SDL_GetError();
    EXPECT_EQ(swap_requests::count, 1);
    EXPECT_EQ(swap_requests::last, 1);
    EXPECT_EQ(swap_requests::withoutContext, 0) << "asked before the context was current";
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    window_swap(&context);
    Window w = xwindow();
    unsigned long pixel = 0;
    for (int attempt = 0; attempt < 250 && pixel != 0x00ff00; attempt++) {
      Shot shot;
      shot.image = XGetImage(x, w, 400, 300, 1, 1, AllPlanes, ZPixmap);
      ASSERT_NE(shot.image, nullptr);
      pixel = shot.at(0, 0) & 0xffffff;
      if (pixel != 0x00ff00) SDL_Delay(20);
    }
    EXPECT_EQ(pixel, 0x00ff00ul) << "the frame drawn after window_init was not presented";
    window_end(&context);
    context = {nullptr, nullptr, nullptr, nullptr, 0, "zw_"};
  }
}

// Where the display's driver offers swap control, the interval asked for is
// the one it keeps. Mesa's software renderer on a virtual X server offers
// none.
TEST_F(Platform, DriverKeepsTheSwapInterval) {
  ASSERT_TRUE(window_init(&context)) << SDL_GetError();
  if (swap_requests::answer != 0)
    GTEST_SKIP() << "the display's OpenGL driver offers no swap control (" << swap_requests::error
                 << "); the show presents its frames back to back";
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
}

TEST_F(Platform, VideoDriverFromTheEnvironmentDoesNotWin) {
  // The offscreen driver would run the show where no one sees it.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  int made = window_init(&context);
  unsetenv("SDL_VIDEODRIVER");
  ASSERT_TRUE(made) << SDL_GetError();
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
}

TEST_F(Platform, EscapeIsSeenWhileAnotherWindowHasTheKeyboard) {
  ASSERT_TRUE(window_init(&context)) << SDL_GetError();
  Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(x, other);
  XSync(x, False);
  for (int i = 0; i < 100; i++) {
    XWindowAttributes attributes;
    XGetWindowAttributes(x, other, &attributes);
    if (attributes.map_state == IsViewable) break;
    SDL_Delay(10);
  }
  XSetInputFocus(x, other, RevertToParent, CurrentTime);
  XSync(x, False);
  EXPECT_EQ(escape_down(), 0);
  ASSERT_EQ(std::system("xdotool keydown Escape"), 0);
  EXPECT_NE(escape_down(), 0);
  ASSERT_EQ(std::system("xdotool keyup Escape"), 0);
  EXPECT_EQ(escape_down(), 0);
  XDestroyWindow(x, other);
}

}  // namespace
