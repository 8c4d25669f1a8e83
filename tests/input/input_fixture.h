// Tests of the host input mapping and the input scripts: a guest clock and
// a presented-frame clock that move only when the test moves them, and the
// window's published state written directly.
#pragma once

#include <gtest/gtest.h>

#include "gfx/present_count.h"
#include "input/host_input.h"
#include "input/host_window.h"
#include "input/input_script.h"
#include "platform/clock.h"
#include "runtime/timebase.h"
#include "tests/harness/harness.h"

namespace input_test {

inline uint64_t ticks = 0;
inline uint64_t readTicks() { return ticks; }

class InputTest : public GuestTest {
 protected:
  uint64_t frameBase = 0;

  void SetUp() override {
    GuestTest::SetUp();
    platform::setClockSource({readTicks, kTimeBaseRate});
    ticks = 0;
    initGuestClock();
    ticks = 1000;
    resetHostInput(true);
    resetHostWindowState();
    scriptOverlay().scriptLoaded = 1;  // no script unless a test sets one
    frameBase = presentedFrameCount();
  }
  void TearDown() override {
    resetHostInput(true);
    resetHostWindowState();
    platform::setClockSource(platform::monotonicClock());
    GuestTest::TearDown();
  }

  // One recomputation: the clock moves past the sampler's cache first.
  RemoteState sample(uint64_t step = 60750) {
    ticks += step;
    RemoteState s;
    sampleHostInput(&s);
    return s;
  }
  static void key(int32_t vk, bool down) { hostWindowState.keyDown[vk].store(down ? 1 : 0); }
  static void mouse(int32_t x, int32_t y) {
    hostWindowState.mouseX.store(x);
    hostWindowState.mouseY.store(y);
  }
  void setScript(const std::string& text) {
    std::vector<ScriptEvent> events = parseInputScript(text);
    for (ScriptEvent& e : events) e.startFrame += frameBase;
    setScriptEvents(std::move(events));
  }
  void frameTo(uint64_t frame) {
    while (presentedFrameCount() < frameBase + frame) countPresentedFrame();
  }
};

}  // namespace input_test
