// The main window on its own thread: SDL in place of the window class, the
// window procedure and the message loop.
#include <SDL.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "hw/system_devices.h"
#include "input/host_window.h"
#include "input/window.h"
#include "runtime/log.h"

HostWindowState hostWindowState;
std::atomic<bool> windowCloseRequested{false};

namespace {

std::mutex readyMutex;
std::condition_variable readyChanged;
bool windowReady = false;

// How long the window thread waits for the game thread to end the program
// after a close before it ends it itself (a game thread that no longer
// steps its devices).
constexpr Uint32 kCloseGraceMs = 5000;

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

void storeClientSize(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) w = h = 0;
  hostWindowState.clientWidth.store(w);
  hostWindowState.clientHeight.store(h);
}

// Mouse positions come in window coordinates; the client area counts
// drawable pixels, which differ on scaled displays.
void storeMouse(int32_t x, int32_t y) {
  SDL_Window* window = hostWindowState.window.load();
  if (window != nullptr) {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    if (ww > 0 && wh > 0 && (ww != dw || wh != dh)) {
      x = int32_t(int64_t(x) * dw / ww);
      y = int32_t(int64_t(y) * dh / wh);
    }
  }
  hostWindowState.mouseX.store(x);
  hostWindowState.mouseY.store(y);
}

void toggleFullscreen() {
  SDL_Window* window = hostWindowState.window.load();
  if (window == nullptr) return;
  const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void requestClose() {
  windowCloseRequested.store(true);
  const Uint32 start = SDL_GetTicks();
  while (SDL_GetTicks() - start < kCloseGraceMs) SDL_Delay(10);
  printLog("[window] closed; the game thread did not end the program\n");
  std::fflush(nullptr);
  std::_Exit(0);
}

void windowThreadMain() {
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (envSet("ZANDORO_SCRIPT") && !envSet("ZANDORO_HOST_INPUT"))
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
  SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow(kDefaultTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) printLog("[window] cannot create the window: %s\n", SDL_GetError());
  hostWindowState.window.store(window);
  if (window != nullptr) storeClientSize(window);
  {
    std::lock_guard lock(readyMutex);
    windowReady = true;
  }
  readyChanged.notify_all();

  SDL_Event event;
  while (SDL_WaitEvent(&event) == 1) handleWindowEvent(event);
  requestClose();
}

}  // namespace

void resetHostWindowState() {
  hostWindowState.window.store(nullptr);
  hostWindowState.clientWidth.store(1280);
  hostWindowState.clientHeight.store(720);
  for (auto& k : hostWindowState.keyDown) k.store(0);
  hostWindowState.mouseX.store(-1);
  hostWindowState.mouseY.store(-1);
  hostWindowState.leftButtonDown.store(0);
  hostWindowState.rightButtonDown.store(0);
  hostWindowState.middleButtonDown.store(0);
  hostWindowState.hasFocus.store(1);
  hostWindowState.pointerViewport[0] = 0;
  hostWindowState.pointerViewport[1] = 0;
  hostWindowState.pointerViewport[2] = 1280;
  hostWindowState.pointerViewport[3] = 720;
}

SDL_Window* createMainWindow() {
  // The X11 window class (read by SDL when it makes the window).
  setenv("SDL_VIDEO_X11_WMCLASS", "ZandoroRecomp", 0);
  std::thread(windowThreadMain).detach();
  std::unique_lock lock(readyMutex);
  readyChanged.wait(lock, [] { return windowReady; });
  return hostWindowState.window.load();
}

void getClientSize(int32_t* width, int32_t* height) {
  *width = hostWindowState.clientWidth.load();
  *height = hostWindowState.clientHeight.load();
}

void setPointerViewport(float x, float y, float width, float height) {
  hostWindowState.pointerViewport[0] = x;
  hostWindowState.pointerViewport[1] = y;
  hostWindowState.pointerViewport[2] = width;
  hostWindowState.pointerViewport[3] = height;
}

void postControlModeMessage(bool krovvit) {
  if (hostWindowState.window.load() == nullptr) return;
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  event.user.code = kControlModeMessage;
  event.user.data1 = krovvit ? reinterpret_cast<void*>(1) : nullptr;
  SDL_PushEvent(&event);
}

int32_t virtualKeyOf(int32_t key) {
  if (key >= SDLK_a && key <= SDLK_z) return 0x41 + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return 0x30 + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return 0x61 + (key - SDLK_KP_1);
  switch (key) {
    case SDLK_BACKSPACE: return kVkBack;
    case SDLK_TAB: return 0x09;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kVkReturn;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return kVkShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 0x11;
    case SDLK_LALT:
    case SDLK_RALT: return 0x12;
    case SDLK_PAUSE: return 0x13;
    case SDLK_CAPSLOCK: return 0x14;
    case SDLK_ESCAPE: return kVkEscape;
    case SDLK_SPACE: return kVkSpace;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_END: return 0x23;
    case SDLK_HOME: return 0x24;
    case SDLK_LEFT: return kVkLeft;
    case SDLK_UP: return kVkUp;
    case SDLK_RIGHT: return kVkRight;
    case SDLK_DOWN: return kVkDown;
    case SDLK_INSERT: return 0x2D;
    case SDLK_DELETE: return 0x2E;
    case SDLK_KP_0: return 0x60;
    case SDLK_KP_MULTIPLY: return 0x6A;
    case SDLK_KP_PLUS: return 0x6B;
    case SDLK_KP_MINUS: return 0x6D;
    case SDLK_KP_PERIOD: return 0x6E;
    case SDLK_KP_DIVIDE: return 0x6F;
    case SDLK_SEMICOLON: return 0xBA;
    case SDLK_EQUALS: return 0xBB;
    case SDLK_COMMA: return 0xBC;
    case SDLK_MINUS: return 0xBD;
    case SDLK_PERIOD: return 0xBE;
    case SDLK_SLASH: return 0xBF;
    case SDLK_BACKQUOTE: return 0xC0;
    case SDLK_LEFTBRACKET: return 0xDB;
    case SDLK_BACKSLASH: return 0xDC;
    case SDLK_RIGHTBRACKET: return 0xDD;
    case SDLK_QUOTE: return 0xDE;
    default: return 0;
  }
}

bool handleWindowEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION: storeMouse(event.motion.x, event.motion.y); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const uint8_t down = event.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
      if (event.button.button == SDL_BUTTON_LEFT) {
        hostWindowState.leftButtonDown.store(down);
        SDL_CaptureMouse(down != 0 ? SDL_TRUE : SDL_FALSE);
      } else if (event.button.button == SDL_BUTTON_RIGHT) {
        hostWindowState.rightButtonDown.store(down);
      } else if (event.button.button == SDL_BUTTON_MIDDLE) {
        hostWindowState.middleButtonDown.store(down);
      }
      break;
    }
    case SDL_USEREVENT:
      if (event.user.code == kControlModeMessage) {
        if (SDL_Window* window = hostWindowState.window.load(); window != nullptr)
          SDL_SetWindowTitle(window, event.user.data1 != nullptr ? kKrovvitTitle : kDefaultTitle);
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int32_t vk = virtualKeyOf(event.key.keysym.sym);
      const uint8_t down = event.type == SDL_KEYDOWN ? 1 : 0;
      if (vk > 0 && vk < 256) hostWindowState.keyDown[vk].store(down);
      if (down != 0 && vk == kVkReturn && (event.key.keysym.mod & KMOD_ALT) != 0 && event.key.repeat == 0) {
        toggleFullscreen();
        return true;
      }
      break;
    }
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          if (SDL_Window* window = hostWindowState.window.load(); window != nullptr) storeClientSize(window);
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          hostWindowState.clientWidth.store(0);
          hostWindowState.clientHeight.store(0);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: hostWindowState.hasFocus.store(1); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          hostWindowState.hasFocus.store(0);
          for (auto& k : hostWindowState.keyDown) k.store(0);
          break;
        case SDL_WINDOWEVENT_CLOSE: requestClose(); break;
        default: break;
      }
      break;
    case SDL_QUIT: requestClose(); break;
    default: break;
  }
  return false;
}

void endProgramIfWindowClosed() {
  if (!windowCloseRequested.load()) return;
  printLog("[window] closed\n");
  endProgramByStateManager();
}
