// The application framework's generic frame loop: a fixed sequence of
// per-frame operations on the application, on the managers it hands out
// and on the framework singleton, forever.
#include "guest/framework/core/framework_core.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kSite = kRunFrameLoopCallback;  // the loop's own address

// A manager from one of the application's getters.
uint32_t fetch(GuestCpuContext& ctx, uint32_t app, uint32_t slot) {
  return guestCall(ctx, virtualTarget(app, FrameLoopApp::kTable, slot), kSite, app);
}

// A per-frame operation: the object alone, no result.
void operate(GuestCpuContext& ctx, uint32_t object, uint32_t tableField, uint32_t slot) {
  guestCall(ctx, virtualTarget(object, tableField, slot), kSite, object);
}

void display(GuestCpuContext& ctx, uint32_t app, uint32_t slot) {
  operate(ctx, fetch(ctx, app, FrameLoopApp::kGetDisplayManager), FrameLoopDisplay::kTable, slot);
}
void graphics(GuestCpuContext& ctx, uint32_t app, uint32_t slot) {
  operate(ctx, fetch(ctx, app, FrameLoopApp::kGetGraphicsManager), FrameLoopGraphics::kTable, slot);
}
void scene(GuestCpuContext& ctx, uint32_t app, uint32_t slot) {
  operate(ctx, fetch(ctx, app, FrameLoopApp::kGetSceneManager), FrameLoopScene::kTable, slot);
}

}  // namespace

// runFrameLoop(application): never returns. Every manager is fetched again
// right before each operation on it; the singleton is read once.
HOST_CALLBACK(0x817F0800, runFrameLoop) {
  const uint32_t app = ctx.r[3];
  GuestFrame::enter(ctx, 0);
  const uint32_t singleton = memRead32(kFrameworkSingleton);
  for (;;) {
    display(ctx, app, FrameLoopDisplay::kOp1);
    operate(ctx, app, FrameLoopApp::kTable, FrameLoopApp::kFrameA);
    graphics(ctx, app, FrameLoopGraphics::kOp1);
    operate(ctx, singleton, FrameLoopSingleton::kTable, FrameLoopSingleton::kOp1);
    display(ctx, app, FrameLoopDisplay::kOp2);
    graphics(ctx, app, FrameLoopGraphics::kOp3);
    scene(ctx, app, FrameLoopScene::kOp2);
    graphics(ctx, app, FrameLoopGraphics::kOp5);
    graphics(ctx, app, FrameLoopGraphics::kOp4);
    display(ctx, app, FrameLoopDisplay::kOp3);
    scene(ctx, app, FrameLoopScene::kOp1);
    operate(ctx, singleton, FrameLoopSingleton::kTable, FrameLoopSingleton::kOp2);
    if (fetch(ctx, app, FrameLoopApp::kGetOptionalManager) != 0) {
      operate(ctx, fetch(ctx, app, FrameLoopApp::kGetOptionalManager), FrameLoopOptional::kTable,
              FrameLoopOptional::kOp);
    }
    display(ctx, app, FrameLoopDisplay::kOp4);
    operate(ctx, app, FrameLoopApp::kTable, FrameLoopApp::kFrameB);
    graphics(ctx, app, FrameLoopGraphics::kOp2);
    pollPoint(ctx, kSite);
  }
}
