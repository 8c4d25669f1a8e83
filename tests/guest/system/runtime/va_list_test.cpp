#include "tests/guest/system/runtime/runtime_test.h"
#include "tests/guest/system/runtime/va_list_builder.h"

namespace {

constexpr uint32_t kVaArgNext = 0x800b1c48;
constexpr uint32_t kRecord = VaListBuilder::kRecord;
constexpr uint32_t kSave = VaListBuilder::kSaveArea;
constexpr uint32_t kArea = VaListBuilder::kParameterArea;

using VaListTest = RuntimeLibraryTest;

struct Step {
  uint32_t argClass;
  uint32_t address;  // expected
  uint8_t gpr, fpr;  // the record's counters afterwards
  uint32_t area;     // the record's parameter-area word afterwards
};

void expectSteps(GuestCpuContext& ctx, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step& s : steps) {
    ctx.r[3] = kRecord;
    ctx.r[4] = s.argClass;
    ctx.lr = harness::kHarnessReturn;
    callGuest(ctx, kVaArgNext);
    EXPECT_EQ(ctx.r[3], s.address) << "step " << i;
    EXPECT_EQ(read8(kRecord), s.gpr) << "step " << i;
    EXPECT_EQ(read8(kRecord + 1), s.fpr) << "step " << i;
    EXPECT_EQ(read32(kRecord + 4), s.area) << "step " << i;
    ++i;
  }
}

TEST_F(VaListTest, WordsComeFromTheSaveAreaUntilEightRegistersAreUsed) {
  VaListBuilder list(6, 0);
  expectSteps(ctx, {
      {1, kSave + 24, 7, 0, kArea},
      {1, kSave + 28, 8, 0, kArea},
      {1, kArea, 8, 0, kArea + 4},
      {1, kArea + 4, 8, 0, kArea + 8},
  });
}

TEST_F(VaListTest, DoublewordsTakeAnOddEvenPairOrAnAlignedParameterSlot) {
  VaListBuilder list(1, 0);
  expectSteps(ctx, {
      {2, kSave + 8, 4, 0, kArea},    // r5:r6 (r4 is skipped)
      {1, kSave + 16, 5, 0, kArea},
      {2, kSave + 24, 8, 0, kArea},   // r9:r10
      {1, kArea, 8, 0, kArea + 4},
      {2, kArea + 8, 8, 0, kArea + 16},  // rounded up to 8
  });
}

TEST_F(VaListTest, ADoublewordThatNoLongerFitsUsesUpTheRegisters) {
  VaListBuilder list(7, 0);
  expectSteps(ctx, {
      {2, kArea, 8, 0, kArea + 8},
      {1, kArea + 8, 8, 0, kArea + 12},
  });
}

TEST_F(VaListTest, DoublesHaveTheirOwnCounter) {
  VaListBuilder list(2, 7);
  expectSteps(ctx, {
      {3, kSave + 32 + 56, 2, 8, kArea},
      {1, kSave + 8, 3, 8, kArea},
      {3, kArea, 3, 8, kArea + 8},
  });
}

TEST_F(VaListTest, ARecordOutsideMemoryGivesAddressZero) {
  ctx.r[3] = 0x7FFFFFF0;
  ctx.r[4] = 1;
  ctx.lr = harness::kHarnessReturn;
  callGuest(ctx, kVaArgNext);
  EXPECT_EQ(ctx.r[3], 0u);
}

}  // namespace
