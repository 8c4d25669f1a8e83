#include <vector>

#include "tests/guest/system/runtime/runtime_test.h"

namespace {

constexpr uint32_t kRegisterGlobalDestructor = 0x800b1d10;
constexpr uint32_t kConstructCountedArray = 0x800b1d70;
constexpr uint32_t kConstructArray = 0x800b1f30;
constexpr uint32_t kDestroyArray = 0x800b2028;
constexpr uint32_t kReleaseCountedArray = 0x800b20a0;
constexpr uint32_t kTestMemberPointer = 0x800b2120;
constexpr uint32_t kCallMemberPointer = 0x800b2150;
constexpr uint32_t kHeapFreeArray = 0x800a3b04;

constexpr uint32_t kConstructor = 0x80020000;
constexpr uint32_t kDestructor = 0x80020100;
constexpr uint32_t kArray = 0x80200000;

struct Call {
  uint32_t r3, r4, lr;
  bool operator==(const Call&) const = default;
};

class ArraysTest : public RuntimeLibraryTest {
 protected:
  std::vector<Call> constructed, destroyed, freed;

  void SetUp() override {
    RuntimeLibraryTest::SetUp();
    installFake(kConstructor, [this](GuestCpuContext& c) { constructed.push_back({c.r[3], c.r[4], c.lr}); });
    installFake(kDestructor, [this](GuestCpuContext& c) { destroyed.push_back({c.r[3], c.r[4], c.lr}); });
    installFake(kHeapFreeArray, [this](GuestCpuContext& c) { freed.push_back({c.r[3], 0, c.lr}); });
  }

  void expectFrameLeft() {
    EXPECT_EQ(ctx.r[1], harness::kHarnessStackTop);
    EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
  }
};

TEST_F(ArraysTest, ConstructArrayRunsTheConstructorInAscendingOrder) {
  EXPECT_EQ(call(kConstructArray, kArray, kConstructor, kDestructor, 12u, 3u), kArray);
  EXPECT_EQ(constructed, (std::vector<Call>{{kArray, 1, 0x800b1f30}, {kArray + 12, 1, 0x800b1f30},
                                             {kArray + 24, 1, 0x800b1f30}}));
  EXPECT_TRUE(destroyed.empty());
  expectFrameLeft();
}

TEST_F(ArraysTest, ConstructArrayWithoutConstructorOrElementsDoesNothing) {
  EXPECT_EQ(call(kConstructArray, kArray, 0u, kDestructor, 12u, 3u), kArray);
  EXPECT_EQ(call(kConstructArray, kArray, kConstructor, kDestructor, 12u, 0u), kArray);
  EXPECT_TRUE(constructed.empty());
}

TEST_F(ArraysTest, DestroyArrayRunsTheDestructorLastFirstWithFlagMinusOne) {
  call(kDestroyArray, kArray, kDestructor, 52u, 3u);
  EXPECT_EQ(destroyed, (std::vector<Call>{{kArray + 104, 0xFFFFFFFF, 0x800b2028},
                                           {kArray + 52, 0xFFFFFFFF, 0x800b2028},
                                           {kArray, 0xFFFFFFFF, 0x800b2028}}));
  expectFrameLeft();
  destroyed.clear();
  call(kDestroyArray, kArray, kDestructor, 52u, 0u);
  call(kDestroyArray, kArray, 0u, 52u, 4u);
  EXPECT_TRUE(destroyed.empty());
}

TEST_F(ArraysTest, CountedArrayWritesItsHeaderAndReturnsTheFirstElement) {
  write32(kArray + 8, 0xAAAAAAAA);
  EXPECT_EQ(call(kConstructCountedArray, kArray, kConstructor, 0u, 28u, 2u), kArray + 16);
  EXPECT_EQ(read32(kArray), 28u);
  EXPECT_EQ(read32(kArray + 4), 2u);
  EXPECT_EQ(read32(kArray + 8), 0xAAAAAAAAu);  // the rest of the header stays
  EXPECT_EQ(constructed, (std::vector<Call>{{kArray + 16, 1, 0x800b1d70}, {kArray + 44, 1, 0x800b1d70}}));
  expectFrameLeft();
}

TEST_F(ArraysTest, CountedArrayOfNoBlockIsZeroAndNoConstructorIsAllowed) {
  EXPECT_EQ(call(kConstructCountedArray, 0u, kConstructor, kDestructor, 28u, 2u), 0u);
  EXPECT_EQ(call(kConstructCountedArray, kArray, 0u, 0u, 48u, 5u), kArray + 16);
  EXPECT_EQ(read32(kArray + 4), 5u);
  EXPECT_TRUE(constructed.empty());
}

TEST_F(ArraysTest, ReleaseDestroysByTheHeaderAndFreesTheBlock) {
  call(kConstructCountedArray, kArray, 0u, 0u, 8u, 3u);
  call(kReleaseCountedArray, kArray + 16, kDestructor);
  EXPECT_EQ(destroyed, (std::vector<Call>{{kArray + 32, 0xFFFFFFFF, 0x800b20a0},
                                           {kArray + 24, 0xFFFFFFFF, 0x800b20a0},
                                           {kArray + 16, 0xFFFFFFFF, 0x800b20a0}}));
  EXPECT_EQ(freed, (std::vector<Call>{{kArray, 0, 0x800b20a0}}));
  expectFrameLeft();
  destroyed.clear();
  freed.clear();
  call(kReleaseCountedArray, 0u, kDestructor);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_TRUE(freed.empty());
}

TEST_F(ArraysTest, GlobalDestructorsAreLinkedAtTheHeadAndRunLastFirst) {
  constexpr uint32_t kRecordA = 0x80300000;
  constexpr uint32_t kRecordB = 0x80300010;
  call(kRegisterGlobalDestructor, 0x80400000u, kDestructor, kRecordA);
  EXPECT_EQ(read32(kRecordA), 0u);
  EXPECT_EQ(read32(kRecordA + 4), kDestructor);
  EXPECT_EQ(read32(kRecordA + 8), 0x80400000u);
  call(kRegisterGlobalDestructor, 0x80400100u, kDestructor, kRecordB);
  EXPECT_EQ(read32(kRecordB), kRecordA);
  EXPECT_EQ(guest_runtime::globalDestructorChain(), kRecordB);

  ctx.lr = harness::kHarnessReturn;
  guest_runtime::runGlobalDestructors(ctx);
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0].r3, 0x80400100u);
  EXPECT_EQ(destroyed[1].r3, 0x80400000u);
  EXPECT_EQ(destroyed[0].r4, 0xFFFFFFFFu);
  EXPECT_EQ(guest_runtime::globalDestructorChain(), 0u);
}

TEST_F(ArraysTest, MemberPointerTestIsZeroOnlyForAllZeroWords) {
  constexpr uint32_t kRecord = 0x80300000;
  const std::vector<uint32_t> records[] = {{0, 0, 0}, {0, 0xFFFFFFFF, 0}, {4, 0, 0}, {0, 0, 0x80010000}};
  const uint32_t expected[] = {0, 1, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    for (uint32_t w = 0; w < 3; ++w) write32(kRecord + 4 * w, records[i][w]);
    EXPECT_EQ(call(kTestMemberPointer, kRecord), expected[i]) << i;
  }
}

TEST_F(ArraysTest, MemberPointerCallsADirectFunctionWithTheAdjustedObject) {
  constexpr uint32_t kRecord = 0x80300000;
  constexpr uint32_t kTarget = 0x80030000;
  write32(kRecord, uint32_t(-8));
  write32(kRecord + 4, uint32_t(-1));
  write32(kRecord + 8, kTarget);
  std::vector<uint32_t> seen;
  installFake(kTarget, [&](GuestCpuContext& c) {
    seen = {c.r[3], c.r[4], c.r[5], c.lr};
    c.r[3] = 77;
  });
  ctx.r[12] = kRecord;
  EXPECT_EQ(call(kCallMemberPointer, 0x80500008u, 11u, 22u), 77u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x80500000, 11, 22, harness::kHarnessReturn}));
}

TEST_F(ArraysTest, MemberPointerCallsThroughTheVirtualTable) {
  constexpr uint32_t kRecord = 0x80300000;
  constexpr uint32_t kObject = 0x80500000;
  constexpr uint32_t kTable = 0x80310000;
  constexpr uint32_t kTarget = 0x80030040;
  write32(kRecord, 4);        // adjustment
  write32(kRecord + 4, 0x10); // slot
  write32(kRecord + 8, 0x20); // the table pointer's offset in the adjusted object
  write32(kObject + 4 + 0x20, kTable);
  write32(kTable + 0x10, kTarget);
  uint32_t self = 0;
  installFake(kTarget, [&](GuestCpuContext& c) { self = c.r[3]; });
  ctx.r[12] = kRecord;
  call(kCallMemberPointer, kObject);
  EXPECT_EQ(self, kObject + 4);
  EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
}

TEST_F(ArraysTest, MemberPointerToAMissingFunctionIsFatal) {
  constexpr uint32_t kRecord = 0x80300000;
  write32(kRecord + 4, uint32_t(-1));
  write32(kRecord + 8, 0x80030004);
  ctx.r[12] = kRecord;
  EXPECT_GUEST_FATAL(call(kCallMemberPointer, 0x80500000u),
                     "jump to unknown address 80030004 (lr=80000100 ctr=80030004)");
}

}  // namespace
