// The window's event handling, and the window thread under an X server.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "input/host_window.h"
#include "input/window.h"
#include "tests/harness/harness.h"

#if defined(ZANDORO_ASAN)
// The desktop bus library that SDL's video start-up loads keeps one
// allocation for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

SDL_Event keyEvent(Uint32 type, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  return e;
}
SDL_Event buttonEvent(Uint32 type, Uint8 button) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  return e;
}
SDL_Event windowEvent(Uint8 event) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = event;
  return e;
}
SDL_Event motionEvent(Sint32 x, Sint32 y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

class WindowEventTest : public ::testing::Test {
 protected:
  void SetUp() override { resetHostWindowState(); }
  void TearDown() override { resetHostWindowState(); }
};

TEST_F(WindowEventTest, KeysAreRecordedByVirtualKeyCode) {
  const struct {
    SDL_Keycode sym;
    int32_t vk;
  } keys[] = {{SDLK_a, 0x41},       {SDLK_z, 0x5A},     {SDLK_0, 0x30},      {SDLK_9, 0x39},
              {SDLK_RETURN, 0x0D},  {SDLK_LSHIFT, 0x10}, {SDLK_RSHIFT, 0x10}, {SDLK_SPACE, 0x20},
              {SDLK_BACKSPACE, 0x08}, {SDLK_ESCAPE, 0x1B}, {SDLK_LEFT, 0x25},   {SDLK_UP, 0x26},
              {SDLK_RIGHT, 0x27},   {SDLK_DOWN, 0x28},  {SDLK_F1, 0x70},     {SDLK_KP_ENTER, 0x0D}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.vk);
    EXPECT_EQ(virtualKeyOf(k.sym), k.vk);
    handleWindowEvent(keyEvent(SDL_KEYDOWN, k.sym));
    EXPECT_EQ(hostWindowState.keyDown[k.vk].load(), 1);
    handleWindowEvent(keyEvent(SDL_KEYUP, k.sym));
    EXPECT_EQ(hostWindowState.keyDown[k.vk].load(), 0);
  }
  EXPECT_EQ(virtualKeyOf(SDLK_AUDIOPLAY), 0);
}

TEST_F(WindowEventTest, AltEnterTogglesAndLeavesEnterHeld) {
  EXPECT_FALSE(handleWindowEvent(keyEvent(SDL_KEYDOWN, SDLK_RETURN)));
  handleWindowEvent(keyEvent(SDL_KEYUP, SDLK_RETURN));
  EXPECT_TRUE(handleWindowEvent(keyEvent(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT)));
  EXPECT_EQ(hostWindowState.keyDown[0x0D].load(), 1);
}

TEST_F(WindowEventTest, FocusLossReleasesKeysButNotMouseButtons) {
  handleWindowEvent(keyEvent(SDL_KEYDOWN, SDLK_w));
  handleWindowEvent(buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
  handleWindowEvent(buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT));
  handleWindowEvent(buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE));
  handleWindowEvent(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_EQ(hostWindowState.hasFocus.load(), 0);
  EXPECT_EQ(hostWindowState.keyDown[0x57].load(), 0);
  EXPECT_EQ(hostWindowState.leftButtonDown.load(), 1);
  EXPECT_EQ(hostWindowState.rightButtonDown.load(), 1);
  EXPECT_EQ(hostWindowState.middleButtonDown.load(), 1);
  handleWindowEvent(buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT));
  EXPECT_EQ(hostWindowState.leftButtonDown.load(), 0);
  handleWindowEvent(windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_EQ(hostWindowState.hasFocus.load(), 1);
}

TEST_F(WindowEventTest, MousePositionsAreStoredAsTheyCome) {
  EXPECT_EQ(hostWindowState.mouseX.load(), -1);
  handleWindowEvent(motionEvent(-20, 900));
  EXPECT_EQ(hostWindowState.mouseX.load(), -20);
  EXPECT_EQ(hostWindowState.mouseY.load(), 900);
}

TEST_F(WindowEventTest, MinimisingStoresAnEmptyClientArea) {
  handleWindowEvent(windowEvent(SDL_WINDOWEVENT_MINIMIZED));
  int32_t w = -1, h = -1;
  getClientSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

// The real window on its thread (the tests run under a headless X server).
bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(MainWindow, PublishesItsEventsAndRetitlesItself) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  SDL_Window* window = createMainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL, 0u);
  EXPECT_STREQ(SDL_GetWindowTitle(window), "Zandoro");
  int32_t w = 0, h = 0;
  getClientSize(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);

  SDL_Event down = keyEvent(SDL_KEYDOWN, SDLK_x);
  down.key.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&down);
  EXPECT_TRUE(eventually([] { return hostWindowState.keyDown[0x58].load() == 1; }));
  SDL_Event move = motionEvent(100, 200);
  SDL_PushEvent(&move);
  EXPECT_TRUE(eventually([] { return hostWindowState.mouseY.load() == 200; }));
  EXPECT_EQ(hostWindowState.mouseX.load(), 100);

  SDL_Event altEnter = keyEvent(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT);
  SDL_PushEvent(&altEnter);
  auto fullscreen = [&] {
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  };
  EXPECT_TRUE(eventually(fullscreen));
  EXPECT_EQ(hostWindowState.keyDown[0x0D].load(), 1);
  SDL_PushEvent(&altEnter);
  EXPECT_TRUE(eventually([&] { return !fullscreen(); }));

  postControlModeMessage(true);
  EXPECT_TRUE(eventually([&] { return std::strstr(SDL_GetWindowTitle(window), "Krovvit!") != nullptr; }));
  EXPECT_STREQ(SDL_GetWindowTitle(window),
               "Zandoro  |  Krovvit! controls: WASD move, mouse aim, left click fire, right click / Space mine");
  postControlModeMessage(false);
  EXPECT_TRUE(eventually([&] { return std::strcmp(SDL_GetWindowTitle(window), "Zandoro") == 0; }));
}

TEST(MainWindowDeathTest, ClosingEndsTheProgramWithCodeZero) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        createMainWindow();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        // The game thread's device step, where no file write is under way.
        for (;;) {
          endProgramIfWindowClosed();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
