// The default texture-region and TLUT-region callbacks: they place texture
// loads and colour look-up tables in the region records that the library's
// start-up prepared in its state block.
#include "guest/system/pigmo/callees.h"
#include "runtime/guest.h"

namespace {

// The small-data word that holds the state block's address.
constexpr uint32_t kPigmoStatePointer = 0x80458540;

constexpr uint32_t kTexRegionsA = 600;  // eight 16-byte records each
constexpr uint32_t kTexRegionsB = 728;
constexpr uint32_t kTexRegionsC = 856;
constexpr uint32_t kTlutRegions = 984;  // twenty 16-byte records
constexpr uint32_t kTlutRegionCount = 20;
constexpr uint32_t kRegionSize = 16;

}  // namespace

// pigmoDefaultTexRegion(texture object, map id) -> texture-region record.
GUEST_FUNCTION(0x800db498, pigmoDefaultTexRegion) {
  const uint32_t object = ctx.r[3];
  const int32_t map = int32_t(ctx.r[4]);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t format = guestCall(ctx, kGetWordAt20, 0x800db498, object);
  const bool mipmap = guestCall(ctx, kPigmoGetTexObjMipmap, 0x800db498, object) != 0;
  const int32_t slot = map % 8;
  uint32_t group;
  if (format == 6)
    group = mipmap ? kTexRegionsC : kTexRegionsB;
  else if (format >= 8 && format <= 10)
    group = kTexRegionsA;
  else
    group = mipmap ? kTexRegionsB : kTexRegionsA;
  ctx.r[3] = memRead32(kPigmoStatePointer) + group + uint32_t(int32_t(kRegionSize) * slot);
  frame.leave(ctx);
}

// pigmoDefaultTlutRegion(index) -> TLUT-region record, 0 for index 20 and up.
GUEST_FUNCTION(0x800db58c, pigmoDefaultTlutRegion) {
  const uint32_t index = ctx.r[3];
  ctx.r[3] = index < kTlutRegionCount ? memRead32(kPigmoStatePointer) + kTlutRegions + kRegionSize * index : 0;
}
