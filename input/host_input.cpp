#include "input/host_input.h"

#include <cmath>
#include <cstdlib>

#include "input/host_window.h"
#include "input/input_script.h"
#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/timebase.h"

namespace {

constexpr uint64_t kOneMillisecond = 60750;
constexpr uint64_t kShakePeriod = 7593750;  // one eighth of a second
constexpr uint32_t kSceneCreate = 0x80184338;

int32_t sceneId = -1;
MotionState motion;

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

struct HostInputInit {
  HostInputInit() { initHostInputEnabled(); }
} hostInputInit;

bool hostKeyDown(int32_t vk) {
  return hostInputEnabled == 1 && hostWindowState.hasFocus.load() != 0 && hostWindowState.keyDown[vk].load() != 0;
}

bool pressed(int32_t vk) { return scriptOverlay().scriptedKeyDown[vk] != 0 || hostKeyDown(vk); }

bool hostButton(const std::atomic<uint8_t>& button) {
  return hostInputEnabled == 1 && hostWindowState.hasFocus.load() != 0 && button.load() != 0;
}

struct KeyButton {
  int32_t vk;
  uint16_t bit;
};
constexpr KeyButton kKeyButtons[] = {
    {0x32, kButtonTwo},     {0x31, kButtonOne},      {0x58, kButtonB},       {kVkShift, kButtonB},
    {0x5A, kButtonA},       {kVkSpace, kButtonA},    {kVkBack, kButtonMinus}, {0x4D, kButtonMinus},
    {0x48, kButtonHome},    {kVkEscape, kButtonHome}, {kVkLeft, kButtonLeft}, {kVkRight, kButtonRight},
    {kVkDown, kButtonDown}, {kVkUp, kButtonUp},      {kVkReturn, kButtonPlus}, {0x50, kButtonPlus},
};

}  // namespace

uint8_t hostInputEnabled = 1;

void initHostInputEnabled() {
  hostInputEnabled = !envSet("ZANDORO_SCRIPT") || envSet("ZANDORO_HOST_INPUT") ? 1 : 0;
}

GUEST_ALIAS(0x80184338, onSceneCreate);
void onSceneCreate(GuestCpuContext& ctx) {
  const int32_t id = int32_t(ctx.r[4]);
  if (id != sceneId) printLog("[scene] create %d\n", id);
  sceneId = id;
  runReplacedBody(ctx, kSceneCreate);
}

int32_t currentSceneId() { return sceneId; }

MotionState& motionState() { return motion; }

void resetHostInput(bool enabled) {
  sceneId = -1;
  motion = MotionState{};
  hostInputEnabled = enabled ? 1 : 0;
  setScriptEvents({});
  scriptOverlay().scriptLoaded = 0;
}

float impulseShape(float t) {
  if (t < 0.08f) return 2.5f;
  if (t < 0.18f) return -2.5f;
  return 0.0f;
}

RemoteState* sampleHostInput(RemoteState* out) {
  const uint64_t now = guestTimeNow();
  if (motion.cachedTime != 0 && now - motion.cachedTime < kOneMillisecond) {
    *out = motion.cachedState;
    return out;
  }
  ScriptOverlay& script = scriptOverlay();
  if (script.scriptLoaded == 0) loadInputScript();
  applyScriptFirstPass();

  const bool left = script.scriptedLeft != 0 || hostButton(hostWindowState.leftButtonDown);
  const bool right = script.scriptedRight != 0 || hostButton(hostWindowState.rightButtonDown);

  const int32_t krovvit = sceneId == kKrovvitScene ? 1 : 0;
  if (krovvit != motion.lastControlMode) {
    motion.lastControlMode = krovvit;
    printLog("[input] %s controls\n", krovvit != 0 ? "Krovvit!" : "default");
    postControlModeMessage(krovvit != 0);
  }

  RemoteState s;
  if (left) s.buttons |= krovvit != 0 ? kButtonB : kButtonA;
  if (right) s.buttons |= krovvit != 0 ? kButtonA : kButtonB;
  if (krovvit != 0) {
    if (pressed(0x57)) s.buttons |= kButtonUp;
    if (pressed(0x53)) s.buttons |= kButtonDown;
    if (pressed(0x41)) s.buttons |= kButtonLeft;
    if (pressed(0x44)) s.buttons |= kButtonRight;
  }
  for (const KeyButton& k : kKeyButtons)
    if (pressed(k.vk)) s.buttons |= k.bit;

  const float* viewport = hostWindowState.pointerViewport;
  const int32_t mouseX = hostWindowState.mouseX.load();
  const int32_t mouseY = hostWindowState.mouseY.load();
  float px = (static_cast<float>(mouseX) - viewport[0]) / viewport[2];
  float py = (static_cast<float>(mouseY) - viewport[1]) / viewport[3];
  px = (px + px) + -1.0f;
  py = (py + py) + -1.0f;
  s.pointerX = px;
  s.pointerY = py;
  s.pointerValid = hostInputEnabled == 1 && mouseX >= 0 && std::fabs(px) <= 1.3f && std::fabs(py) <= 1.3f &&
                           !pressed(0x4F)
                       ? 1
                       : 0;

  const bool t = pressed(0x54);
  if (t && motion.tHeld == 0) motion.sideways ^= 1;
  motion.tHeld = t ? 1 : 0;

  float pitchTarget = 0, rollTarget = 0;
  if (krovvit == 0) {
    pitchTarget = pressed(0x57) ? 0.6f : 0.0f;
    if (pressed(0x53)) pitchTarget += -0.6f;
    rollTarget = pressed(0x41) ? -0.6f : 0.0f;
    if (pressed(0x44)) rollTarget += 0.6f;
  }
  float twistTarget = pressed(0x51) ? -1.0f : 0.0f;
  if (pressed(0x45)) twistTarget += 1.0f;

  motion.pitch = (pitchTarget - motion.pitch) * 0.15f + motion.pitch;
  motion.roll = (rollTarget - motion.roll) * 0.15f + motion.roll;
  motion.twistAngle = (twistTarget - motion.twistAngle) * 0.15f + motion.twistAngle;

  if (motion.sideways == 0) {
    const float a = motion.roll + motion.twistAngle;
    s.accelX = std::cos(motion.pitch) * std::sin(a);
    s.accelY = std::sin(motion.pitch);
    s.accelZ = std::cos(a) * std::cos(motion.pitch);
  } else {
    s.accelX = -std::sin(motion.pitch);
    s.accelY = std::sin(motion.roll);
    s.accelZ = std::cos(motion.roll) * std::cos(motion.pitch);
    s.pointerValid = 0;
  }

  const uint64_t t2 = guestTimeNow();
  const bool push = pressed(0x46) || (hostInputEnabled == 1 && hostWindowState.middleButtonDown.load() != 0);
  if (push && motion.pushHeld == 0) motion.pushStart = t2;
  motion.pushHeld = push ? 1 : 0;
  const bool lift = pressed(0x52);
  if (lift && motion.liftHeld == 0) motion.liftStart = t2;
  motion.liftHeld = lift ? 1 : 0;

  auto impulse = [&](uint64_t start) {
    return start != 0 ? impulseShape(static_cast<float>(t2 - start) / 60750000.0f) : 0.0f;
  };
  const float pushG = impulse(motion.pushStart);
  const float liftG = impulse(motion.liftStart);
  s.accelZ = s.accelZ + liftG;
  if (pressed(0x47)) {
    const float phase = static_cast<float>(t2 % kShakePeriod) / 7593750.0f;
    const float shake = 2.5f * std::sin(phase * 6.2831855f);
    s.accelX = s.accelX + shake;
    s.accelZ = s.accelZ + 0.5f * shake;
  }
  s.accelY = 0.6f * liftG + (s.accelY + pushG);
  s.twist = motion.twistAngle;

  if (!scriptEvents().empty()) applyScriptSecondPass(s);
  s.reserved = 0;
  motion.cachedState = s;
  motion.cachedTime = now;
  *out = s;
  return out;
}
