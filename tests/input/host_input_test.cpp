// The keyboard and mouse mapped onto the remote, and the control modes.
#include <gtest/gtest.h>

#include <cmath>

#include "input/window.h"
#include "tests/input/input_fixture.h"

extern const GuestFunctionTable zandoro_input_guestTable;

namespace {

using namespace input_test;
using harness::loggedText;

struct ButtonCase {
  const char* name;
  bool krovvit;
  std::vector<int32_t> keys;
  bool left, right;
  uint16_t buttons;
};

TEST_F(InputTest, KeysAndMouseButtonsGiveRemoteButtonsPerMode) {
  const std::vector<ButtonCase> cases = {
      {"digits", false, {0x31, 0x32}, false, false, kButtonOne | kButtonTwo},
      {"B keys", false, {0x58}, false, false, kButtonB},
      {"shift", false, {kVkShift}, false, false, kButtonB},
      {"A keys", false, {0x5A, kVkSpace}, false, false, kButtonA},
      {"minus", false, {kVkBack}, false, false, kButtonMinus},
      {"M", false, {0x4D}, false, false, kButtonMinus},
      {"home", false, {0x48, kVkEscape}, false, false, kButtonHome},
      {"arrows", false, {kVkLeft, kVkRight, kVkUp, kVkDown}, false, false,
       kButtonLeft | kButtonRight | kButtonUp | kButtonDown},
      {"plus", false, {kVkReturn, 0x50}, false, false, kButtonPlus},
      {"default mouse", false, {}, true, true, kButtonA | kButtonB},
      {"default left", false, {}, true, false, kButtonA},
      {"default WASD tilts", false, {0x57, 0x41, 0x53, 0x44}, false, false, 0},
      {"krovvit left", true, {}, true, false, kButtonB},
      {"krovvit right", true, {}, false, true, kButtonA},
      {"krovvit WASD", true, {0x57, 0x41, 0x53, 0x44}, false, false,
       kButtonLeft | kButtonRight | kButtonUp | kButtonDown},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetHostWindowState();
    resetHostInput(true);
    scriptOverlay().scriptLoaded = 1;
    // The scene id comes from the hook, over an empty guest body.
    static const GuestFunctionEntry body[] = {{0x80184338, [](GuestCpuContext&) {}}};
    registerGuestFunctions({nullptr, 0, body, 1});
    ctx.r[4] = c.krovvit ? 23 : 4;
    onSceneCreate(ctx);
    for (int32_t k : c.keys) key(k, true);
    hostWindowState.leftButtonDown.store(c.left ? 1 : 0);
    hostWindowState.rightButtonDown.store(c.right ? 1 : 0);
    EXPECT_EQ(sample().buttons, c.buttons);
  }
}

TEST_F(InputTest, NothingOfTheHostCountsWithoutFocusOrWhenDisabled) {
  key(0x5A, true);
  hostWindowState.leftButtonDown.store(1);
  hostWindowState.hasFocus.store(0);
  EXPECT_EQ(sample().buttons, 0);
  hostWindowState.hasFocus.store(1);
  hostInputEnabled = 0;
  mouse(640, 360);
  const RemoteState s = sample();
  EXPECT_EQ(s.buttons, 0);
  EXPECT_EQ(s.pointerValid, 0);
}

TEST_F(InputTest, TheSceneHookRecordsTheSceneAndRunsTheGuestBody) {
  static uint32_t seen;
  seen = 0;
  installTable(zandoro_input_guestTable);
  static const GuestFunctionEntry body[] = {{0x80184338, [](GuestCpuContext& c) { seen = c.r[4] + 1; }}};
  registerGuestFunctions({nullptr, 0, body, 1});
  harness::clearLoggedText();
  call(0x80184338, 0x80500000, 23);
  call(0x80184338, 0x80500000, 23);
  EXPECT_EQ(seen, 24u);
  EXPECT_EQ(currentSceneId(), 23);
  EXPECT_EQ(loggedText(), "[scene] create 23\n");
  sample();
  EXPECT_NE(loggedText().find("[input] Krovvit! controls\n"), std::string::npos);
  call(0x80184338, 0x80500000, uint32_t(-2));
  sample();
  EXPECT_NE(loggedText().find("[scene] create -2\n"), std::string::npos);
  EXPECT_NE(loggedText().find("[input] default controls\n"), std::string::npos);
}

TEST_F(InputTest, TheFirstRecomputationAnnouncesTheControls) {
  sample();
  sample();
  EXPECT_EQ(loggedText(), "[input] default controls\n");
}

TEST_F(InputTest, TiltFollowsItsTargetsWithSmoothing) {
  key(0x57, true);
  key(0x53, true);
  EXPECT_EQ(sample().accelY, 0.0f);
  key(0x53, false);
  for (int n = 1; n <= 5; ++n) sample();
  EXPECT_NEAR(motionState().pitch, 0.6 * (1 - std::pow(0.85, 5)), 1e-5);
  const RemoteState s = sample();
  EXPECT_FLOAT_EQ(s.accelY, std::sin(motionState().pitch));
  EXPECT_FLOAT_EQ(s.accelZ, std::cos(motionState().pitch));
  key(0x57, false);
  key(0x51, true);
  key(0x45, true);
  const float before = motionState().twistAngle;
  sample();
  EXPECT_EQ(motionState().twistAngle, before);
}

TEST_F(InputTest, SidewaysTogglesOncePerPressAndHidesThePointer) {
  mouse(640, 360);
  EXPECT_EQ(sample().pointerValid, 1);
  key(0x54, true);
  EXPECT_EQ(sample().pointerValid, 0);
  sample();
  EXPECT_EQ(motionState().sideways, 1);
  key(0x54, false);
  sample();
  key(0x54, true);
  EXPECT_EQ(sample().pointerValid, 1);
  EXPECT_EQ(motionState().sideways, 0);
}

TEST_F(InputTest, PushAndLiftAreShortImpulses) {
  key(0x46, true);
  const RemoteState first = sample();
  EXPECT_FLOAT_EQ(first.accelY, 2.5f);
  EXPECT_FLOAT_EQ(sample(uint64_t(0.1 * kTimeBaseRate)).accelY, -2.5f);
  EXPECT_FLOAT_EQ(sample(uint64_t(0.1 * kTimeBaseRate)).accelY, 0.0f) << "holding does not repeat";
  key(0x46, false);
  key(0x52, true);
  const RemoteState lift = sample();
  EXPECT_FLOAT_EQ(lift.accelZ, 3.5f);
  EXPECT_FLOAT_EQ(lift.accelY, 1.5f);
  hostWindowState.middleButtonDown.store(1);
  hostWindowState.hasFocus.store(0);
  EXPECT_FLOAT_EQ(sample(uint64_t(0.2 * kTimeBaseRate)).accelY, 2.5f) << "the middle button needs no focus";
}

TEST_F(InputTest, ShakeAddsAnEightHertzSine) {
  key(0x47, true);
  ticks = 1000 + 7593750 * 4 - 60750;
  const RemoteState s = sample(60750 + 7593750 / 4);  // a quarter period
  EXPECT_NEAR(s.accelX, 2.5f, 1e-4);
  EXPECT_NEAR(s.accelZ, 1.0f + 1.25f, 1e-4);
}

struct PointerCase {
  const char* name;
  int32_t x, y;
  float viewport[4];
  bool hide;
  uint8_t valid;
  float px, py;
};

TEST_F(InputTest, ThePointerMapsTheMouseIntoThePicture) {
  const std::vector<PointerCase> cases = {
      {"centre", 640, 360, {0, 0, 1280, 720}, false, 1, 0.0f, 0.0f},
      {"letterboxed corner", 160, 90, {160, 90, 960, 540}, false, 1, -1.0f, -1.0f},
      {"just inside the margin", 1472, 360, {0, 0, 1280, 720}, false, 1, 1.3f, 0.0f},
      {"beyond the margin", 1473, 360, {0, 0, 1280, 720}, false, 0, 0, 0},
      {"no position yet", -1, -1, {0, 0, 1280, 720}, false, 0, 0, 0},
      {"hidden by O", 640, 360, {0, 0, 1280, 720}, true, 0, 0.0f, 0.0f},
      {"empty viewport", 640, 360, {0, 0, 0, 0}, false, 0, 0, 0},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    mouse(c.x, c.y);
    setPointerViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
    key(0x4F, c.hide);
    const RemoteState s = sample();
    EXPECT_EQ(s.pointerValid, c.valid);
    if (c.valid != 0 || c.hide) {
      EXPECT_NEAR(s.pointerX, c.px, 1e-5);
      EXPECT_NEAR(s.pointerY, c.py, 1e-5);
    }
  }
}

TEST_F(InputTest, CallsWithinAMillisecondShareOneRecomputation) {
  sample();
  key(0x5A, true);
  RemoteState again;
  ticks += 60749;
  sampleHostInput(&again);
  EXPECT_EQ(again.buttons, 0);
  ticks += 1;
  sampleHostInput(&again);
  EXPECT_EQ(again.buttons, kButtonA);
}

}  // namespace
