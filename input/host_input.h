// The host's keyboard, mouse and input script mapped onto the state of the
// emulated motion remote, and the control mode chosen by the game's scene.
#pragma once

#include <cstdint>

#include "runtime/cpu_context.h"

struct RemoteState {
  uint16_t buttons = 0;
  uint8_t pointerValid = 0;
  uint8_t reserved = 0;
  float pointerX = 0;
  float pointerY = 0;
  float twist = 0;
  float accelX = 0;
  float accelY = 0;
  float accelZ = 0;
};

struct MotionState {
  float pitch = 0;
  float roll = 0;
  float twistAngle = 0;
  uint8_t sideways = 0;
  uint8_t tHeld = 0;
  uint8_t pushHeld = 0;
  uint8_t liftHeld = 0;
  uint64_t pushStart = 0;
  uint64_t liftStart = 0;
  int32_t lastControlMode = -1;
  RemoteState cachedState;
  uint64_t cachedTime = 0;
};

// Remote button bits.
inline constexpr uint16_t kButtonTwo = 0x0001;
inline constexpr uint16_t kButtonOne = 0x0002;
inline constexpr uint16_t kButtonB = 0x0004;
inline constexpr uint16_t kButtonA = 0x0008;
inline constexpr uint16_t kButtonMinus = 0x0010;
inline constexpr uint16_t kButtonHome = 0x0080;
inline constexpr uint16_t kButtonLeft = 0x0100;
inline constexpr uint16_t kButtonRight = 0x0200;
inline constexpr uint16_t kButtonDown = 0x0400;
inline constexpr uint16_t kButtonUp = 0x0800;
inline constexpr uint16_t kButtonPlus = 0x1000;

// The scene id whose creation puts the "Krovvit!" controls in force.
inline constexpr int32_t kKrovvitScene = 23;

// Keyboard and mouse reach the remote (fixed before main from the
// environment: ZANDORO_SCRIPT unset, or ZANDORO_HOST_INPUT set).
extern uint8_t hostInputEnabled;
void initHostInputEnabled();

// The hook at the game's scene-creation function.
void onSceneCreate(GuestCpuContext& ctx);
int32_t currentSceneId();

RemoteState* sampleHostInput(RemoteState* state);

// +2.5 g below 0.08 s, -2.5 g below 0.18 s, then 0.
float impulseShape(float seconds);

MotionState& motionState();
// Tests: the sampler, the scene id and the host input switch as at start.
void resetHostInput(bool enabled);
