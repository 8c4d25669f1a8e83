#include <cstring>
#include <vector>

#include "tests/guest/system/runtime/runtime_test.h"

namespace {

constexpr uint32_t kMemCopy = 0x80004000;
constexpr uint32_t kMemFill = 0x80004104;
constexpr uint32_t kMonitorFill = 0x80004134;
constexpr uint32_t kMonitorFillBytes = 0x800c3f40;
constexpr uint32_t kMemCompare = 0x800b5478;
constexpr uint32_t kCompareBytes = 0x800b946c;

constexpr uint32_t kArea = 0x80100000;
constexpr uint32_t kAreaSize = 64;

using MemoryTest = RuntimeLibraryTest;

std::vector<uint8_t> pattern() {
  std::vector<uint8_t> bytes(kAreaSize);
  for (uint32_t i = 0; i < kAreaSize; ++i) bytes[i] = uint8_t(0xA0 + i);
  return bytes;
}

struct CopyCase {
  uint32_t destination;  // offsets into the area
  uint32_t source;
  uint32_t count;
};

// Forward and backward overlap, disjoint, zero length, odd alignments: the
// area after the copy equals the host's memmove on the same bytes.
TEST_F(MemoryTest, CopyMatchesMemmoveWithOverlapAndAnyAlignment) {
  const CopyCase cases[] = {
      {0, 32, 16}, {1, 40, 13}, {0, 3, 20}, {3, 0, 20}, {8, 8, 16}, {5, 9, 0}, {31, 2, 33}, {2, 31, 33},
  };
  for (const CopyCase& c : cases) {
    std::vector<uint8_t> expected = pattern();
    std::memmove(expected.data() + c.destination, expected.data() + c.source, c.count);
    harness::writeBytes(kArea, pattern());
    EXPECT_EQ(call(kMemCopy, kArea + c.destination, kArea + c.source, c.count), kArea + c.destination);
    EXPECT_EQ(harness::readBytes(kArea, kAreaSize), expected) << c.destination << " " << c.source << " " << c.count;
  }
}

TEST_F(MemoryTest, CopyWorksAcrossViewsOfTheSameMemory) {
  harness::writeBytes(kArea, pattern());
  call(kMemCopy, 0x00200000u, kArea, 8u);  // physical view of main memory
  const std::vector<uint8_t> bytes = pattern();
  EXPECT_EQ(harness::readBytes(0x80200000, 8), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
  call(kMemCopy, 0x90000010u, 0xC0100000u, 4u);  // second memory from the uncached view
  EXPECT_EQ(read32(0x90000010), 0xA0A1A2A3u);
}

// A range in the hardware registers goes byte by byte through the register
// routines, in address order.
TEST_F(MemoryTest, CopyAndFillReachHardwareRegistersByteByByte) {
  harness::writeBytes(kArea, {1, 2, 3});
  call(kMemCopy, 0xCC008000u, kArea, 3u);
  call(kMemFill, 0xCC008000u, 0x77u, 2u);
  const auto& accesses = fake_devices::state().accesses;
  ASSERT_EQ(accesses.size(), 5u);
  const uint32_t values[] = {1, 2, 3, 0x77, 0x77};
  const uint32_t offsets[] = {0, 1, 2, 0, 1};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(accesses[i].isWrite);
    EXPECT_EQ(accesses[i].size, 1u);
    EXPECT_EQ(accesses[i].address, 0xCC008000u + offsets[i]);
    EXPECT_EQ(accesses[i].value, values[i]);
  }
}

TEST_F(MemoryTest, FillUsesTheLowByteAndReturnsTheDestination) {
  struct FillCase {
    uint32_t offset, value, count;
  };
  const FillCase cases[] = {{0, 0x00, 64}, {1, 0x1FF, 7}, {3, 0xAB, 0}, {63, 0x12345680, 1}};
  for (const FillCase& c : cases) {
    std::vector<uint8_t> expected = pattern();
    std::memset(expected.data() + c.offset, int(c.value & 0xFF), c.count);
    harness::writeBytes(kArea, pattern());
    EXPECT_EQ(call(kMemFill, kArea + c.offset, c.value, c.count), kArea + c.offset);
    EXPECT_EQ(harness::readBytes(kArea, kAreaSize), expected) << c.offset;
  }
}

TEST_F(MemoryTest, TheMonitorsFillHandsOverAndReturnsTheDestination) {
  std::vector<uint32_t> seen;
  installFake(kMonitorFillBytes, [&](GuestCpuContext& c) {
    seen = {c.r[3], c.r[4], c.r[5], c.lr};
    c.r[3] = 0x12345678;  // whatever the monitor leaves
  });
  EXPECT_EQ(call(kMonitorFill, kArea, 0x5Au, 64u), kArea);
  EXPECT_EQ(seen, (std::vector<uint32_t>{kArea, 0x5A, 64, 0x80004134}));
  EXPECT_EQ(ctx.r[1], harness::kHarnessStackTop);
  EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(MemoryTest, ComparisonsFollowTheFirstUnequalUnsignedByte) {
  struct CompareCase {
    std::vector<uint8_t> a, b;
    uint32_t count;
  };
  const CompareCase cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 3},  {{1, 2, 3}, {1, 2, 4}, 3}, {{1, 9, 3}, {1, 2, 4}, 3},
      {{0x80}, {0x7F}, 1},        {{0x00}, {0xFF}, 1},       {{1, 2, 3}, {1, 2, 4}, 2},
      {{5}, {6}, 0},              {{0, 1}, {0, 2}, 2},
  };
  for (const CompareCase& c : cases) {
    harness::writeBytes(kArea, c.a);
    harness::writeBytes(kArea + 32, c.b);
    const int host = std::memcmp(c.a.data(), c.b.data(), c.count);
    EXPECT_EQ(int32_t(call(kMemCompare, kArea, kArea + 32, c.count)), sign(host));
    // The difference of the first unequal bytes.
    int difference = 0;
    for (uint32_t i = 0; i < c.count && difference == 0; ++i) difference = int(c.a[i]) - int(c.b[i]);
    EXPECT_EQ(int32_t(call(kCompareBytes, kArea, kArea + 32, c.count)), difference);
  }
}

}  // namespace
