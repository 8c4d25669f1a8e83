#include "input/input_script.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/present_count.h"
#include "runtime/log.h"

namespace {

std::vector<ScriptEvent> events;
ScriptOverlay overlay;

uint64_t parseFrame(const std::string& text) {
  return uint64_t(std::strtoll(text.c_str(), nullptr, 10));
}

// Script numbers that are not finite ("nan", "inf", overflow) count as 0.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

void readPair(const std::string& text, float& x, float& y) {
  std::sscanf(text.c_str(), "%f,%f", &x, &y);
  x = finite(x);
  y = finite(y);
}

int32_t keyCode(const std::string& name) {
  static const struct {
    const char* name;
    int32_t code;
  } keys[] = {{"SPACE", 0x20}, {"SHIFT", 0x10}, {"ENTER", 0x0D}, {"LEFT", 0x25},
              {"RIGHT", 0x27}, {"UP", 0x26},    {"DOWN", 0x28}};
  for (const auto& k : keys)
    if (name == k.name) return k.code;
  if (name.size() == 1) return std::toupper(static_cast<unsigned char>(name[0]));
  return 0;
}

uint16_t buttonBits(const std::string& action) {
  static const struct {
    const char* name;
    uint16_t bit;
  } buttons[] = {{"PLUS", kButtonPlus}, {"MINUS", kButtonMinus}, {"HOME", kButtonHome}, {"1", kButtonOne},
                 {"2", kButtonTwo},     {"A", kButtonA},         {"B", kButtonB},       {"UP", kButtonUp},
                 {"DOWN", kButtonDown}, {"LEFT", kButtonLeft},   {"RIGHT", kButtonRight}};
  uint16_t bits = 0;
  size_t start = 0;
  while (true) {
    const size_t plus = action.find('+', start);
    const std::string piece = action.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    for (const auto& b : buttons)
      if (piece == b.name) bits |= b.bit;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return bits;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

ScriptEvent parseEntry(const std::string& entry) {
  ScriptEvent e;
  const size_t colon = entry.find(':');
  e.startFrame = parseFrame(entry);
  const size_t second = entry.find(':', colon + 1);
  const std::string action =
      entry.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
  e.length = second == std::string::npos ? 6 : parseFrame(entry.substr(second + 1));
  if (startsWith(action, "P=")) {
    e.isPointer = 1;
    readPair(action.substr(2), e.x, e.y);
  } else if (startsWith(action, "TILT=")) {
    e.kind = kScriptTilt;
    readPair(action.substr(5), e.x, e.y);
  } else if (startsWith(action, "TWIST=")) {
    e.kind = kScriptTwist;
    std::sscanf(action.c_str() + 6, "%f", &e.x);
    e.x = finite(e.x);
  } else if (action == "PUSH") {
    e.kind = kScriptPush;
  } else if (action == "LIFT") {
    e.kind = kScriptLift;
  } else if (action == "SHAKE") {
    e.kind = kScriptShake;
  } else if (action == "SIDEWAYS") {
    e.kind = kScriptSideways;
  } else if (action == "UPRIGHT") {
    e.kind = kScriptUpright;
  } else if (startsWith(action, "KEY=")) {
    e.key = keyCode(action.substr(4));
  } else if (action == "MOUSEL") {
    e.mouse = 1;
  } else if (action == "MOUSER") {
    e.mouse = 2;
  } else {
    e.buttons = buttonBits(action);
  }
  return e;
}

}  // namespace

std::vector<ScriptEvent> parseInputScript(const std::string& text) {
  std::vector<ScriptEvent> result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    if (!entry.empty() && entry.find(':') != std::string::npos) result.push_back(parseEntry(entry));
    start = end + 1;
  }
  return result;
}

void loadInputScript() {
  overlay.scriptLoaded = 1;
  const char* text = std::getenv("ZANDORO_SCRIPT");
  if (text == nullptr) return;
  events = parseInputScript(text);
  printLog("[input] %zu scripted events\n", events.size());
}

const std::vector<ScriptEvent>& scriptEvents() { return events; }
ScriptOverlay& scriptOverlay() { return overlay; }

void setScriptEvents(std::vector<ScriptEvent> list) {
  events = std::move(list);
  overlay = ScriptOverlay{};
  overlay.scriptLoaded = 1;
}

bool scriptEventActive(const ScriptEvent& e, uint64_t frame) {
  return e.startFrame <= frame && frame < e.startFrame + e.length;
}

void applyScriptFirstPass() {
  const uint64_t frame = presentedFrameCount();
  std::memset(overlay.scriptedKeyDown, 0, sizeof overlay.scriptedKeyDown);
  overlay.scriptedLeft = overlay.scriptedRight = 0;
  for (const ScriptEvent& e : events) {
    if ((e.key == 0 && e.mouse == 0) || !scriptEventActive(e, frame)) continue;
    if (e.key != 0) overlay.scriptedKeyDown[e.key & 0xFF] = 1;
    if (e.mouse == 1) overlay.scriptedLeft = 1;
    if (e.mouse == 2) overlay.scriptedRight = 1;
  }
}

void applyScriptSecondPass(RemoteState& state) {
  const uint64_t frame = presentedFrameCount();
  float tiltX = 0, tiltY = 0, twist = 0, xShake = 0, yImpulse = 0, zImpulse = 0;
  for (const ScriptEvent& e : events) {
    if (e.isPointer == 1) {
      if (frame >= e.startFrame) {
        overlay.scriptPointerSet = 1;
        overlay.scriptPointerX = e.x;
        overlay.scriptPointerY = e.y;
      }
      continue;
    }
    if (e.kind == kScriptSideways || e.kind == kScriptUpright) {
      if (frame >= e.startFrame) overlay.scriptSideways = e.kind == kScriptSideways ? 1 : 0;
      continue;
    }
    if (!scriptEventActive(e, frame)) continue;
    const float t = static_cast<float>(frame - e.startFrame) / 60.0f;
    switch (e.kind) {
      case kScriptButtons: state.buttons |= e.buttons; break;
      case kScriptTilt:
        tiltX = e.x;
        tiltY = e.y;
        break;
      case kScriptTwist: twist = e.x; break;
      case kScriptPush: yImpulse += impulseShape(t); break;
      case kScriptLift: {
        const float i = impulseShape(t);
        zImpulse += i;
        yImpulse += 0.6f * i;
        break;
      }
      case kScriptShake: xShake += 2.5f * std::sin(50.0f * t); break;
      default: break;
    }
  }
  if (overlay.scriptSideways != 0 || tiltX != 0.0f || tiltY != 0.0f || twist != 0.0f || xShake != 0.0f ||
      yImpulse != 0.0f || zImpulse != 0.0f) {
    if (overlay.scriptSideways == 0) {
      const float a = tiltY + twist;
      state.accelX = std::cos(tiltX) * std::sin(a) + xShake;
      state.accelY = std::sin(tiltX) + yImpulse;
      state.accelZ = std::cos(tiltX) * std::cos(a) + zImpulse;
    } else {
      state.accelX = -std::sin(tiltX) + xShake;
      state.accelY = std::sin(tiltY) + yImpulse;
      state.accelZ = std::cos(tiltX) * std::cos(tiltY) + zImpulse;
    }
    state.twist = twist;
  }
  if (overlay.scriptPointerSet != 0) {
    state.pointerX = overlay.scriptPointerX;
    state.pointerY = overlay.scriptPointerY;
    state.pointerValid = 1;
  }
}
