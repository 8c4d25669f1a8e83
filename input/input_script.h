// Input scripts: the value of ZANDORO_SCRIPT, timed in presented frames,
// drives the remote without a person at the keyboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/host_input.h"

enum ScriptEventKind : int32_t {
  kScriptButtons = 0,
  kScriptTilt = 1,
  kScriptTwist = 2,
  kScriptPush = 3,
  kScriptLift = 4,
  kScriptShake = 5,
  kScriptSideways = 6,
  kScriptUpright = 7,
};

struct ScriptEvent {
  uint64_t startFrame = 0;
  uint64_t length = 6;
  uint16_t buttons = 0;
  uint8_t isPointer = 0;
  float x = 0;
  float y = 0;
  int32_t kind = kScriptButtons;
  int32_t key = 0;
  int32_t mouse = 0;
};

struct ScriptOverlay {
  uint8_t scriptedKeyDown[256] = {};
  uint8_t scriptedLeft = 0;
  uint8_t scriptedRight = 0;
  uint8_t scriptPointerSet = 0;
  float scriptPointerX = 0;
  float scriptPointerY = 0;
  uint8_t scriptSideways = 0;
  uint8_t scriptLoaded = 0;
};

// Parses a script text into events (entries without ":" are skipped).
std::vector<ScriptEvent> parseInputScript(const std::string& text);
// Reads ZANDORO_SCRIPT once into the event list and logs the count.
void loadInputScript();

const std::vector<ScriptEvent>& scriptEvents();
ScriptOverlay& scriptOverlay();
// Tests: a given list as if loaded, the overlay cleared.
void setScriptEvents(std::vector<ScriptEvent> events);

bool scriptEventActive(const ScriptEvent& event, uint64_t frame);
// The sampler's two steps: keys and mouse buttons before the mapping, and
// buttons, motion and pointer after it.
void applyScriptFirstPass();
void applyScriptSecondPass(RemoteState& state);
