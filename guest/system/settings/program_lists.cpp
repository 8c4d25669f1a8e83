// The executable's two function lists: the static constructors run at start
// and the functions run before the program halts.
#include "guest/system/settings/callees.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kConstructorList = 0x802e9dc0;
constexpr uint32_t kExitList = 0x802e9f40;

// Calls every function of a null-terminated list of guest addresses.
void callList(GuestCpuContext& ctx, uint32_t list, uint32_t loopHead, uint32_t site) {
  for (uint32_t entry = list; read32(entry) != 0; entry += 4) {
    guestCall(ctx, read32(entry), site);
    pollPoint(ctx, loopHead);
  }
}

}  // namespace

// runStaticConstructors(): every function of the constructor list, in order.
GUEST_FUNCTION(0x800f6988, runStaticConstructors) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  callList(ctx, kConstructorList, 0x800f69a8, 0x800f6988);
  frame.leave(ctx);
}

// exitProgram(): every function of the exit list, then the halt.
GUEST_FUNCTION(0x800f69f0, exitProgram) {
  GuestFrame::enter(ctx, 0);
  callList(ctx, kExitList, 0x800f69f0, 0x800f69f0);
  guestCall(ctx, kHalt, 0x800f69f0);
  fatalError("halt returned");
}
