// Input scripts: parsing and their effect frame by frame.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/input/input_fixture.h"

namespace {

using namespace input_test;
using harness::loggedText;

struct ParseCase {
  const char* text;
  std::vector<ScriptEvent> events;
};

ScriptEvent event(uint64_t start, uint64_t length) {
  ScriptEvent e;
  e.startFrame = start;
  e.length = length;
  return e;
}
ScriptEvent buttons(uint64_t start, uint64_t length, uint16_t bits) {
  ScriptEvent e = event(start, length);
  e.buttons = bits;
  return e;
}
ScriptEvent key(uint64_t start, uint64_t length, int32_t code) {
  ScriptEvent e = event(start, length);
  e.key = code;
  return e;
}
ScriptEvent kind(uint64_t start, uint64_t length, int32_t k, float x = 0, float y = 0) {
  ScriptEvent e = event(start, length);
  e.kind = k;
  e.x = x;
  e.y = y;
  return e;
}

bool same(const ScriptEvent& a, const ScriptEvent& b) {
  return a.startFrame == b.startFrame && a.length == b.length && a.buttons == b.buttons &&
         a.isPointer == b.isPointer && a.x == b.x && a.y == b.y && a.kind == b.kind && a.key == b.key &&
         a.mouse == b.mouse;
}

TEST(InputScriptParser, Entries) {
  ScriptEvent pointer = event(10, 6);
  pointer.isPointer = 1;
  pointer.x = 0.5f;
  pointer.y = -0.5f;
  ScriptEvent half = event(3, 6);
  half.isPointer = 1;
  half.x = 0.25f;
  ScriptEvent left = event(7, 2);
  left.mouse = 1;
  ScriptEvent right = event(8, 6);
  right.mouse = 2;
  const std::vector<ParseCase> cases = {
      {"120:A", {buttons(120, 6, kButtonA)}},
      {"0:A+B:30", {buttons(0, 30, kButtonA | kButtonB)}},
      {"1:PLUS+MINUS+HOME+1+2+UP+DOWN+LEFT+RIGHT+X",
       {buttons(1, 6, 0x1F93 | kButtonHome)}},
      {"10:P=0.5,-0.5", {pointer}},
      {"3:P=0.25", {half}},
      {"60:TILT=0.6,0", {kind(60, 6, kScriptTilt, 0.6f, 0)}},
      {"2:TWIST=-1.5:4", {kind(2, 4, kScriptTwist, -1.5f)}},
      {"100:PUSH:12;4:LIFT;5:SHAKE", {kind(100, 12, kScriptPush), kind(4, 6, kScriptLift), kind(5, 6, kScriptShake)}},
      {"50:SIDEWAYS;200:UPRIGHT", {kind(50, 6, kScriptSideways), kind(200, 6, kScriptUpright)}},
      {"5:KEY=w;5:KEY=SPACE;5:KEY=F1;5:KEY=ENTER", {key(5, 6, 0x57), key(5, 6, 0x20), key(5, 6, 0), key(5, 6, 0x0D)}},
      {"5:KEY=\xE9", {key(5, 6, 0xE9)}},
      {"7:MOUSEL:2;8:MOUSER", {left, right}},
      {"x:A", {buttons(0, 6, kButtonA)}},
      {"10:a", {buttons(10, 6, 0)}},
      {"-1:A", {buttons(~0ull, 6, kButtonA)}},
      {"no colon;;A;", {}},
      {"", {}},
      {" 12:push", {buttons(12, 6, 0)}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<ScriptEvent> events = parseInputScript(c.text);
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) EXPECT_TRUE(same(events[i], c.events[i])) << "event " << i;
  }
}

TEST(InputScriptParser, NumbersThatAreNotFiniteCountAsZero) {
  for (const char* text : {"1:P=nan,inf", "1:TILT=-nan,1e999", "1:TWIST=nan"}) {
    SCOPED_TRACE(text);
    const std::vector<ScriptEvent> events = parseInputScript(text);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].x, 0.0f);
    EXPECT_EQ(events[0].y, 0.0f);
  }
}

TEST_F(InputTest, LoadingReadsTheEnvironmentOnceAndCountsTheEvents) {
  setenv("ZANDORO_SCRIPT", "1:A;2:B;nothing", 1);
  scriptOverlay().scriptLoaded = 0;
  sample();
  unsetenv("ZANDORO_SCRIPT");
  EXPECT_NE(loggedText().find("[input] 2 scripted events\n"), std::string::npos);
  EXPECT_EQ(scriptEvents().size(), 2u);
}

TEST_F(InputTest, ButtonsHoldForTheirFrames) {
  setScript("120:A;0:B:3");
  EXPECT_EQ(sample().buttons, kButtonB);
  frameTo(3);
  EXPECT_EQ(sample().buttons, 0);
  frameTo(120);
  EXPECT_EQ(sample().buttons, kButtonA);
  frameTo(125);
  EXPECT_EQ(sample().buttons, kButtonA);
  frameTo(126);
  EXPECT_EQ(sample().buttons, 0);
}

TEST_F(InputTest, TheLaterPointerEntryInTheTextWins) {
  hostInputEnabled = 0;
  setScript("100:P=0,0;50:P=1,1");
  EXPECT_EQ(sample().pointerValid, 0);
  frameTo(50);
  RemoteState s = sample();
  EXPECT_EQ(s.pointerValid, 1);
  EXPECT_EQ(s.pointerX, 1.0f);
  frameTo(150);
  s = sample();
  EXPECT_EQ(s.pointerX, 1.0f);
  EXPECT_EQ(s.pointerY, 1.0f);
}

TEST_F(InputTest, PushImpulseOverItsFrames) {
  setScript("100:PUSH:12");
  const struct {
    uint64_t frame;
    float accelY;
  } steps[] = {{100, 2.5f}, {104, 2.5f}, {105, -2.5f}, {110, -2.5f}, {111, 0.0f}, {112, 0.0f}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.frame);
    frameTo(step.frame);
    EXPECT_FLOAT_EQ(sample().accelY, step.accelY);
  }
}

TEST_F(InputTest, TiltTwistAndSidewaysReplaceTheHostMotion) {
  setScript("60:TILT=0.6,0;50:SIDEWAYS;200:UPRIGHT;300:TWIST=0.5:1");
  frameTo(60);
  RemoteState s = sample();
  EXPECT_FLOAT_EQ(s.accelX, -std::sin(0.6f));
  EXPECT_FLOAT_EQ(s.accelZ, std::cos(0.6f));
  frameTo(200);
  s = sample();
  EXPECT_FLOAT_EQ(s.accelZ, 1.0f);
  EXPECT_EQ(scriptOverlay().scriptSideways, 0);
  frameTo(300);
  s = sample();
  EXPECT_FLOAT_EQ(s.twist, 0.5f);
  EXPECT_FLOAT_EQ(s.accelX, std::sin(0.5f));
  frameTo(301);
  EXPECT_FLOAT_EQ(sample().twist, 0.0f);
}

TEST_F(InputTest, UprightTiltReadsOnYAndZ) {
  setScript("60:TILT=0.6,0");
  frameTo(60);
  const RemoteState s = sample();
  EXPECT_FLOAT_EQ(s.accelY, std::sin(0.6f));
  EXPECT_FLOAT_EQ(s.accelZ, std::cos(0.6f));
}

TEST_F(InputTest, ScriptedKeysAndMouseDriveTheHostMapping) {
  hostInputEnabled = 0;
  setScript("5:KEY=w;7:MOUSEL:2");
  frameTo(5);
  sample();
  EXPECT_GT(motionState().pitch, 0.0f) << "W tilts in the default mode";
  frameTo(7);
  EXPECT_EQ(sample().buttons, kButtonA);
  frameTo(9);
  EXPECT_EQ(sample().buttons, 0);
}

TEST_F(InputTest, ScriptAndWindowCombineWhenBothAreOn) {
  setScript("0:B:100;0:P=0.5,0.5");
  key(0x5A, true);
  mouse(0, 0);
  const RemoteState s = sample();
  EXPECT_EQ(s.buttons, kButtonA | kButtonB);
  EXPECT_EQ(s.pointerX, 0.5f);
}

}  // namespace
