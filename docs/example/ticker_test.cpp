// The test of the worked example: fakes stand in for the heap and for the
// virtual function, guest data the executable would supply is written here.
#include <gtest/gtest.h>

#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable translating_example_guestTable;

namespace {

constexpr uint32_t kHeapNew = 0x800a39f8;
constexpr uint32_t kTickerVtable = 0x80300000;
constexpr uint32_t kSample = 0x80020000;  // the virtual `sample` of a derived class

class TickerTest : public GuestTest {
 protected:
  uint32_t heapTop = 0x80400000;
  std::vector<uint32_t> requests;

  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    installTable(translating_example_guestTable);
    // A bump allocator in place of the heap.
    installFake(kHeapNew, [this](GuestCpuContext& c) {
      requests.push_back(c.r[3]);
      c.r[3] = c.r[3] > 0x1000 ? 0 : heapTop;
      heapTop += 0x1000;
    });
    // The virtual table: slot 0x0C is `sample`, here index * 0.5.
    write32(kTickerVtable + 0x0C, kSample);
    installFake(kSample, [](GuestCpuContext& c) { c.ps0[1] = c.r[4] * 0.5; });
  }
};

TEST_F(TickerTest, ConstructorStoresItsVtableAndAllocatesTheSamples) {
  const uint32_t self = 0x80200000;
  EXPECT_EQ(call(0x80010000, self, 3), self);
  EXPECT_EQ(read32(self + 0x00), kTickerVtable);
  EXPECT_EQ(read32(self + 0x04), 0u);
  EXPECT_EQ(read32(self + 0x08), 0x80400000u);
  EXPECT_EQ(read32(self + 0x0C), 3u);
  EXPECT_EQ(requests, std::vector<uint32_t>{12});
  // The frame was left: r1 and LR are the caller's again.
  EXPECT_EQ(ctx.r[1], harness::kHarnessStackTop);
  EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
}

TEST_F(TickerTest, FailedAllocationLeavesNoCapacity) {
  const uint32_t self = 0x80200000;
  call(0x80010000, self, 0x2000);
  EXPECT_EQ(read32(self + 0x08), 0u);
  EXPECT_EQ(read32(self + 0x0C), 0u);
}

TEST_F(TickerTest, FillCallsTheVirtualSampleAndScalesInSinglePrecision) {
  const uint32_t self = 0x80200000;
  call(0x80010000, self, 4);
  ctx.ps0[1] = 0.1;  // step; rounded to single as the guest does
  EXPECT_EQ(call(0x80010080, self), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(readF32(0x80400000 + 4 * i), float(i * 0.5f) * 0.1f) << i;
  EXPECT_EQ(read32(self + 0x04), 4u);
}

TEST_F(TickerTest, TheLoopPollsWhenAsked) {
  const uint32_t self = 0x80200000;
  call(0x80010000, self, 2);
  pollFlag.store(1);
  call(0x80010080, self);
  EXPECT_EQ(pollFlag.load(), 0u);
  EXPECT_FALSE(fake_devices::state().advances.empty());  // the poll advanced the devices
}

TEST_F(TickerTest, AMissingVirtualFunctionIsFatal) {
  const uint32_t self = 0x80200000;
  call(0x80010000, self, 1);
  write32(kTickerVtable + 0x0C, 0x80020004);
  EXPECT_GUEST_FATAL(call(0x80010080, self), "call to unknown address 80020004 (lr=800100b8)");
}

}  // namespace
