// The application framework's core: the objects the generic frame loop
// drives and their virtual slots.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

// The framework singleton (small data); its constructor stores it here.
inline constexpr uint32_t kFrameworkSingleton = 0x80456070;

// Host callbacks (reserved block 0x817F0800).
inline constexpr uint32_t kRunFrameLoopCallback = 0x817F0800;

// kTable is the field that holds the object's class table.
struct FrameLoopApp {
  static constexpr uint32_t kTable = 0;
  static constexpr uint32_t kGetDisplayManager = 16;
  static constexpr uint32_t kGetGraphicsManager = 24;
  static constexpr uint32_t kGetSceneManager = 28;
  static constexpr uint32_t kGetOptionalManager = 32;
  static constexpr uint32_t kFrameA = 36;
  static constexpr uint32_t kFrameB = 40;
};
struct FrameLoopDisplay {
  static constexpr uint32_t kTable = 4;
  static constexpr uint32_t kOp1 = 8, kOp2 = 12, kOp3 = 16, kOp4 = 20;
};
struct FrameLoopGraphics {
  static constexpr uint32_t kTable = 0;
  static constexpr uint32_t kOp1 = 8, kOp2 = 12, kOp3 = 16, kOp4 = 20, kOp5 = 32;
};
struct FrameLoopScene {
  static constexpr uint32_t kTable = 0;
  static constexpr uint32_t kOp1 = 8, kOp2 = 12;
};
struct FrameLoopOptional {
  static constexpr uint32_t kTable = 0;
  static constexpr uint32_t kOp = 12;
};
struct FrameLoopSingleton {
  static constexpr uint32_t kTable = 16;
  static constexpr uint32_t kOp1 = 8, kOp2 = 12;
};

void runFrameLoop(GuestCpuContext& ctx);
