// The state the window thread publishes for the game thread, and the
// window's handlers of keyboard, mouse, focus and size events.
#pragma once

#include <atomic>
#include <cstdint>

struct SDL_Window;
union SDL_Event;

// Windows virtual-key codes used by the input mapping.
inline constexpr int32_t kVkBack = 0x08;
inline constexpr int32_t kVkReturn = 0x0D;
inline constexpr int32_t kVkShift = 0x10;
inline constexpr int32_t kVkEscape = 0x1B;
inline constexpr int32_t kVkSpace = 0x20;
inline constexpr int32_t kVkLeft = 0x25;
inline constexpr int32_t kVkUp = 0x26;
inline constexpr int32_t kVkRight = 0x27;
inline constexpr int32_t kVkDown = 0x28;

struct HostWindowState {
  std::atomic<SDL_Window*> window{nullptr};
  std::atomic<int32_t> clientWidth{1280};
  std::atomic<int32_t> clientHeight{720};
  std::atomic<uint8_t> keyDown[256] = {};
  std::atomic<int32_t> mouseX{-1};
  std::atomic<int32_t> mouseY{-1};
  std::atomic<uint8_t> leftButtonDown{0};
  std::atomic<uint8_t> rightButtonDown{0};
  std::atomic<uint8_t> middleButtonDown{0};
  std::atomic<uint8_t> hasFocus{1};
  float pointerViewport[4] = {0, 0, 1280, 720};
};

extern HostWindowState hostWindowState;
// Tests: the state as at program start (no window).
void resetHostWindowState();

// The private event by which the game thread retitles the window: an SDL
// user event with this code, data1 non-null for the "Krovvit!" controls.
inline constexpr int32_t kControlModeMessage = 0x8001;
inline constexpr char kDefaultTitle[] = "Zandoro";
inline constexpr char kKrovvitTitle[] =
    "Zandoro  |  Krovvit! controls: WASD move, mouse aim, left click fire, right click / Space mine";
// Posts the control mode to the window (nothing while there is none).
void postControlModeMessage(bool krovvit);

// The virtual-key code of an SDL key code, 0 when it has none.
int32_t virtualKeyOf(int32_t sdlKey);

// The window thread's handling of one event (also driven by the tests).
// Returns true when the event toggled full screen.
bool handleWindowEvent(const SDL_Event& event);

// The window asked to close: the game thread ends the program at its next
// device step, where no guest file write is under way.
extern std::atomic<bool> windowCloseRequested;
void endProgramIfWindowClosed();
