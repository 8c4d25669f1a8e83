// A stand-in for the window thread: an SDL window for a GL 4.5 core context,
// made on the calling thread, whose reported client size the tests choose.
#include "tests/gl/test_window.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "input/window.h"

namespace {
SDL_Window* window = nullptr;
int32_t clientWidth = 1280, clientHeight = 720;
float pointer[4] = {};
}  // namespace

SDL_Window* createMainWindow() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    std::abort();
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  window = SDL_CreateWindow("ZandoroRecomp", 0, 0, clientWidth, clientHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
    std::abort();
  }
  return window;
}

void getClientSize(int32_t* width, int32_t* height) {
  *width = clientWidth;
  *height = clientHeight;
}

void setPointerViewport(float x, float y, float width, float height) {
  pointer[0] = x;
  pointer[1] = y;
  pointer[2] = width;
  pointer[3] = height;
}

void setTestClientSize(int32_t width, int32_t height, bool resizeWindow) {
  clientWidth = width;
  clientHeight = height;
  if (resizeWindow && window != nullptr) SDL_SetWindowSize(window, width, height);
}

SDL_Window* testWindow() { return window; }

void showTestWindow(bool shown) {
  if (window == nullptr) return;
  if (shown) SDL_ShowWindow(window);
  else SDL_HideWindow(window);
}

std::array<float, 4> testPointerViewport() { return {pointer[0], pointer[1], pointer[2], pointer[3]}; }

// The system libraries under SDL and the GL driver keep some allocations
// for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libSDL2\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\nleak:libX11\n";
}
