// Console identification and the version reports.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kGetConsoleType = 0x800ebbf4;
constexpr uint32_t kReadIosVersion = 0x800ebb88;
constexpr uint32_t kGetGameCode = 0x800ecd28;
constexpr uint32_t kReadBootTypeByte = 0x800ecd74;
constexpr uint32_t kReportLibraryVersion = 0x800ecd18;
constexpr uint32_t kBootInfo = 0x80000000;

class ConsoleTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The start-up's low memory.
    memWrite32(0x804562C8, kBootInfo);
    memWrite32(0x8000002C, 0x00000023);
    memWrite32(0x80003138, 0x11);
    memWrite16(0x800030E6, 0x8201);
    memWrite32(0x80003118, 0x04000000);
  }
};

TEST_F(ConsoleTest, ConsoleTypeFromRevisionDeviceCodeAndMemory) {
  struct Case {
    uint32_t revision;
    uint16_t device;
    uint32_t secondMemory;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x11, 0x8201, 0x04000000, 0x10000021}, {0x11, 0x8002, 0x04000000, 0x21},
      {0x11, 0x0000, 0x04000000, 0x21},       {0x11, 0x0000, 0x08000000, 0x10000021},
      {5, 0x8201, 0x04000000, 0x23},          {0, 0x8203, 0x04000000, 0x10},
      {1, 0x8202, 0x04000000, 0x10000011},    {2, 0x8003, 0x04000000, 0x12},
      {0x10, 0x8203, 0x04000000, 0x20},       {0xFFFFFFFF, 0x8002, 0x04000000, 0x21},
  };
  for (const Case& c : cases) {
    memWrite32(0x80003138, c.revision);
    memWrite16(0x800030E6, c.device);
    memWrite32(0x80003118, c.secondMemory);
    EXPECT_EQ(call(kGetConsoleType), c.expected) << std::hex << c.revision << " " << c.device;
  }
  memWrite32(0x8000002C, 0);
  EXPECT_EQ(call(kGetConsoleType), 0x10000002u);
  memWrite32(0x804562C8, 0);
  EXPECT_EQ(call(kGetConsoleType), 0x10000002u);
}

TEST_F(ConsoleTest, IosVersionAndBuildDateAreDecoded) {
  memWrite32(0x80003140, 0x00150F0F);
  memWrite32(0x80003144, 0x00030110);
  call(kReadIosVersion, kData);
  EXPECT_EQ(read32(kData), 0x00150F0Fu);
  EXPECT_EQ(read8(kData + 4), 3);
  EXPECT_EQ(read8(kData + 5), 1);
  EXPECT_EQ(read16(kData + 6), 2010);
}

TEST_F(ConsoleTest, GameCodeAndBootTypeFollowTheOverride) {
  harness::writeString(0x80003180, "ABCDE");
  EXPECT_EQ(call(kGetGameCode), 0x804562B8u);
  EXPECT_EQ(readGuestString(0x804562B8, 8), "ABCD");
  memWrite8(0x80003184, 0x81);
  EXPECT_EQ(call(kReadBootTypeByte), 0x81u);

  memWrite32(0x80456290, 1);
  harness::writeString(kData, "WXYZQ");
  memWrite32(0x80455218, kData);
  call(kGetGameCode);
  EXPECT_EQ(readGuestString(0x804562B8, 8), "WXYZ");
  EXPECT_EQ(call(kReadBootTypeByte), 64u);
}

TEST_F(ConsoleTest, LibraryVersionsGoThroughTheReportRoutine) {
  std::vector<uint32_t> args;
  installFake(kReportMessage, [&args](GuestCpuContext& c) { args = {c.r[3], c.r[4], c.cr[6]}; });
  ctx.cr[6] = 1;
  call(kReportLibraryVersion, 0x80350000);
  EXPECT_EQ(args, (std::vector<uint32_t>{0x80455204, 0x80350000, 0}));
}

}  // namespace
