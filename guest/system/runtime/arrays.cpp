// C++ support of the runtime library: construction and destruction of
// arrays, the list of static objects' destructors run at exit, and
// pointer-to-member-function records.
#include "guest/system/runtime/callees.h"
#include "guest/system/runtime/runtime_library.h"
#include "runtime/guest.h"

namespace {

// The head of the exit-time destructor list: a word of the runtime's own
// data that no other code reads, kept here.
uint32_t destructorChain = 0;

// A caller's record of the list.
struct DestructorRecord {
  static constexpr GuestField<uint32_t> next{0x0};
  static constexpr GuestField<uint32_t> destructor{0x4};
  static constexpr GuestField<uint32_t> object{0x8};
};

// The header in front of a counted array's first element.
struct CountedArrayHeader {
  static constexpr uint32_t kSize = 16;
  static constexpr GuestField<uint32_t> elementSize{0x0};
  static constexpr GuestField<uint32_t> count{0x4};
};

// A 12-byte pointer to a member function.
struct MemberFunctionPointer {
  static constexpr GuestField<uint32_t> adjustment{0x0};    // s32 added to the object
  static constexpr GuestField<uint32_t> tableOffset{0x4};   // s32 slot offset; negative: not virtual
  static constexpr GuestField<uint32_t> function{0x8};      // function, or the table pointer's offset
};

constexpr uint32_t kDestroyFlag = 0xFFFFFFFFu;  // -1: destroy, do not free

// Calls the constructor (r3 = element, r4 = 1) on each element in order.
void constructElements(GuestCpuContext& ctx, uint32_t array, uint32_t constructor, uint32_t size, uint32_t count,
                       uint32_t site) {
  if (constructor == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    guestCall(ctx, constructor, site, array + i * size, 1);
    pollPoint(ctx, site);
  }
}

// Calls the destructor (r3 = element, r4 = -1) on each element, last first.
void destroyElements(GuestCpuContext& ctx, uint32_t array, uint32_t destructor, uint32_t size, uint32_t count,
                     uint32_t site) {
  if (destructor == 0) return;
  for (uint32_t i = count; i-- > 0;) {
    guestCall(ctx, destructor, site, array + i * size, kDestroyFlag);
    pollPoint(ctx, site);
  }
}

}  // namespace

namespace guest_runtime {

uint32_t globalDestructorChain() { return destructorChain; }

void forgetGlobalDestructors() { destructorChain = 0; }

void runGlobalDestructors(GuestCpuContext& ctx) {
  while (destructorChain != 0) {
    const uint32_t record = destructorChain;
    destructorChain = DestructorRecord::next.get(record);
    guestCall(ctx, DestructorRecord::destructor.get(record), ctx.lr, DestructorRecord::object.get(record),
              kDestroyFlag);
  }
}

}  // namespace guest_runtime

// registerGlobalDestructor(object, destructor, record): fills the caller's
// 12-byte record {next, destructor, object} and links it at the head of the
// list run at exit.
GUEST_FUNCTION(0x800b1d10, registerGlobalDestructor) {
  const uint32_t record = ctx.r[5];
  DestructorRecord::next.set(record, destructorChain);
  DestructorRecord::destructor.set(record, ctx.r[4]);
  DestructorRecord::object.set(record, ctx.r[3]);
  destructorChain = record;
}

// constructCountedArray(block or 0, constructor or 0, destructor or 0, size,
// count): writes the header (element size, count) into the block's first 16
// bytes, constructs the elements after it in order and returns the first
// element's address; 0 for a block of 0.
GUEST_FUNCTION(0x800b1d70, constructCountedArray) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t block = ctx.r[3];
  const uint32_t constructor = ctx.r[4];
  const uint32_t size = ctx.r[6];
  const uint32_t count = ctx.r[7];
  uint32_t first = 0;
  if (block != 0) {
    CountedArrayHeader::elementSize.set(block, size);
    CountedArrayHeader::count.set(block, count);
    first = block + CountedArrayHeader::kSize;
    constructElements(ctx, first, constructor, size, count, 0x800b1d70);
  }
  ctx.r[3] = first;
  frame.leave(ctx);
}

// constructArray(array, constructor or 0, destructor, size, count): runs the
// constructor (r3 = element, r4 = 1) on each element in ascending order;
// returns the array.
GUEST_FUNCTION(0x800b1f30, constructArray) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t array = ctx.r[3];
  constructElements(ctx, array, ctx.r[4], ctx.r[6], ctx.r[7], 0x800b1f30);
  ctx.r[3] = array;
  frame.leave(ctx);
}

// destroyArray(array, destructor, size, count): runs the destructor with the
// flag -1 on each element, last element first.
GUEST_FUNCTION(0x800b2028, destroyArray) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  destroyElements(ctx, ctx.r[3], ctx.r[4], ctx.r[5], ctx.r[6], 0x800b2028);
  frame.leave(ctx);
}

// releaseCountedArray(first element or 0, destructor or 0): destroys the
// elements by the header's size and count, last first, with the flag -1,
// then frees the block from its header (operator delete[]).
GUEST_FUNCTION(0x800b20a0, releaseCountedArray) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t first = ctx.r[3];
  const uint32_t destructor = ctx.r[4];
  if (first != 0) {
    const uint32_t block = first - CountedArrayHeader::kSize;
    destroyElements(ctx, first, destructor, CountedArrayHeader::elementSize.get(block),
                    CountedArrayHeader::count.get(block), 0x800b20a0);
    guestCall(ctx, kHeapFreeArray, 0x800b20a0, block);
  }
  frame.leave(ctx);
}

// testMemberPointer(record): 0 when all three words are 0 (the null member
// pointer), else 1.
GUEST_FUNCTION(0x800b2120, testMemberPointer) {
  const uint32_t record = ctx.r[3];
  const bool null = MemberFunctionPointer::adjustment.get(record) == 0 &&
                    MemberFunctionPointer::tableOffset.get(record) == 0 &&
                    MemberFunctionPointer::function.get(record) == 0;
  ctx.r[3] = null ? 0 : 1;
}

// callMemberPointer(r3 = object, r12 = record): adds the adjustment to the
// object; with a slot offset of 0 or more the function is the word at that
// offset in the virtual table whose address the object holds at the third
// word, else the third word is the function. Continues in the function with
// the other registers and LR unchanged.
GUEST_FUNCTION(0x800b2150, callMemberPointer) {
  const uint32_t record = ctx.r[12];
  const uint32_t object = ctx.r[3] + MemberFunctionPointer::adjustment.get(record);
  const auto slot = int32_t(MemberFunctionPointer::tableOffset.get(record));
  const uint32_t third = MemberFunctionPointer::function.get(record);
  const uint32_t target = slot >= 0 ? virtualTarget(object, third, uint32_t(slot)) : third;
  ctx.r[3] = object;
  ctx.r[12] = target;
  ctx.ctr = target;
  jumpGuest(ctx, target);
}
