// The return to the system menu: the title service is asked for the menu
// title's one ticket view and then to launch the title with it.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kTitleServicePath = 0x80455238;  // the executable's text
constexpr uint32_t kViews = 0x803C3040;             // 216 bytes, 32-byte aligned
constexpr uint32_t kViewBytes = 216;
constexpr uint32_t kMenuTitleUpper = 1;
constexpr uint32_t kMenuTitleLower = 2;
constexpr int32_t kInvalidArgument = -1017;

constexpr uint32_t kCountViews = 0x12;
constexpr uint32_t kGetViews = 0x13;
constexpr uint32_t kLaunch = 8;

// A request's vectors and buffers, 32-byte aligned inside the caller's frame.
struct RequestArea {
  uint32_t vectors;
  uint32_t titleId;
  uint32_t count;

  static RequestArea in(const GuestFrame& frame) {
    const uint32_t base = (frame.local(0) + 31) & ~31u;
    return {base + 32, base + 64, base + 96};
  }
  void setVector(uint32_t index, uint32_t address, uint32_t length) const {
    memWrite32(vectors + 8 * index, address);
    memWrite32(vectors + 8 * index + 4, length);
  }
};
constexpr uint32_t kRequestAreaBytes = 136;

}  // namespace

// (descriptor address, unused, title upper, title lower, views or 0, count
// address) -> result. Without views it asks for their number, with views for
// that many of them.
GUEST_FUNCTION(0x800ef444, getTicketViews) {
  const int32_t fd = int32_t(read32(ctx.r[3]));
  const uint32_t upper = ctx.r[5];
  const uint32_t lower = ctx.r[6];
  const uint32_t views = ctx.r[7];
  const uint32_t countAddress = ctx.r[8];
  if (fd < 0 || countAddress == 0 || (views % 32) != 0) {
    ctx.r[3] = uint32_t(kInvalidArgument);
    return;
  }
  GuestFrame frame = GuestFrame::enter(ctx, kRequestAreaBytes);
  const RequestArea area = RequestArea::in(frame);
  memWrite32(area.titleId, upper);
  memWrite32(area.titleId + 4, lower);
  area.setVector(0, area.titleId, 8);
  area.setVector(1, area.count, 4);
  if (views == 0) {
    const uint32_t result = guestCall(ctx, kIpcIoctlv, 0x800ef4d8, fd, kCountViews, 1, 1, area.vectors);
    if (result == 0) write32(countAddress, memRead32(area.count));
    ctx.r[3] = result;
  } else {
    const uint32_t count = read32(countAddress);
    if (count == 0) {
      ctx.r[3] = uint32_t(kInvalidArgument);
    } else {
      memWrite32(area.count, count);
      area.setVector(2, views, count * kViewBytes);
      ctx.r[3] = guestCall(ctx, kIpcIoctlv, 0x800ef54c, fd, kGetViews, 2, 1, area.vectors);
    }
  }
  frame.leave(ctx);
}

// (descriptor address, unused, title upper, title lower, view) -> result.
GUEST_FUNCTION(0x800ef564, launchTitle) {
  const int32_t fd = int32_t(read32(ctx.r[3]));
  const uint32_t upper = ctx.r[5];
  const uint32_t lower = ctx.r[6];
  const uint32_t view = ctx.r[7];
  if (fd < 0 || (view % 32) != 0) {
    ctx.r[3] = uint32_t(kInvalidArgument);
    return;
  }
  GuestFrame frame = GuestFrame::enter(ctx, kRequestAreaBytes);
  const RequestArea area = RequestArea::in(frame);
  memWrite32(area.titleId, upper);
  memWrite32(area.titleId + 4, lower);
  area.setVector(0, area.titleId, 8);
  area.setVector(1, view, kViewBytes);
  ctx.r[3] = guestCall(ctx, kIpcIoctlvLaunch, 0x800ef5e0, fd, kLaunch, 2, 0, area.vectors);
  frame.leave(ctx);
}

// () -> the failing request's result. A launch that succeeds leaves the
// processor waiting for the menu to replace the program.
GUEST_FUNCTION(0x800ef348, returnToSystemMenu) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t fdAddress = frame.local(0);
  const uint32_t countAddress = frame.local(4);
  memWrite32(countAddress, 1);
  const uint32_t fd = guestCall(ctx, kIpcOpen, 0x800ef374, kTitleServicePath, 0);
  memWrite32(fdAddress, fd);
  uint32_t result = fd;
  if (int32_t(fd) >= 0) {
    result = guestCall(ctx, getTicketViews, 0x800ef3a4, fdAddress, 0, kMenuTitleUpper, kMenuTitleLower, 0,
                       countAddress);
    if (result == 0 && memRead32(countAddress) == 1) {
      result = guestCall(ctx, getTicketViews, 0x800ef3d8, fdAddress, 0, kMenuTitleUpper, kMenuTitleLower, kViews,
                         countAddress);
      if (result == 0) {
        result = guestCall(ctx, launchTitle, 0x800ef400, fdAddress, 0, kMenuTitleUpper, kMenuTitleLower, kViews);
        if (result == 0)
          for (;;) pollPoint(ctx, 0x800ef418);
      }
    }
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}
