#include <gtest/gtest.h>

#include "gfx/fifo.h"
#include "gfx/registers.h"
#include "hw/mmio.h"
#include "runtime/devices.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kRingBase = 0x00100000;
constexpr uint32_t kRingEnd = 0x00100FE0;  // last burst of a 4 KB ring

class FifoTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    write32(0xCC00300C, kRingBase);
    write32(0xCC003010, kRingEnd);
    write32(0xCC003014, kRingBase);
    // The CP side of the same ring.
    writeCp32(0x20, kRingBase);
    writeCp32(0x24, kRingEnd);
    writeCp32(0x34, kRingBase);
    writeCp32(0x38, kRingBase);
  }
  // A 32-bit CP register pair, as the guest writes it: low half register at
  // offset, high half at offset + 2.
  void writeCp32(uint32_t offset, uint32_t value) {
    write16(0xCC000000 + offset, uint16_t(value));
    write16(0xCC000002 + offset, uint16_t(value >> 16));
  }
  uint32_t readCp32(uint32_t offset) {
    return read16(0xCC000000 + offset) | uint32_t(read16(0xCC000002 + offset)) << 16;
  }
  void link() { write16(0xCC000002, 0x0011); }
  void pipe(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) write8(kPipe, b);
  }
  // BP loads of the token register: five bytes each.
  static std::vector<uint8_t> tokenLoads(int n) {
    std::vector<uint8_t> s;
    for (int i = 0; i < n; ++i) s = s + bpLoad(0x47, 0x1000 + i);
    return s;
  }
};

TEST_F(FifoTest, EightWordStoresMakeOneBurstAtTheWritePointer) {
  for (uint32_t i = 0; i < 8; ++i) write32(kPipe, 0x01020304 * (i + 1));
  EXPECT_EQ(read32(0xCC003014), kRingBase + 32);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(memRead32(kRingBase + 4 * i), 0x01020304 * (i + 1));
}

TEST_F(FifoTest, WordStoreAtThirtyBytesLeavesTwoBytesGathered) {
  for (int i = 0; i < 15; ++i) write16(kPipe, 0);
  write32(kPipe, 0xAABBCCDD);
  EXPECT_EQ(read32(0xCC003014), kRingBase + 32);
  EXPECT_EQ(memRead16(kRingBase + 30), 0xAABB);
  for (int i = 0; i < 15; ++i) write16(kPipe, 0x1111);
  EXPECT_EQ(memRead16(kRingBase + 32), 0xCCDD);
  EXPECT_EQ(memRead16(kRingBase + 34), 0x1111);
}

TEST_F(FifoTest, BurstAtTheEndWrapsToTheBaseAndKeepsTheFlag) {
  write32(0xCC003014, kRingEnd);
  for (int i = 0; i < 8; ++i) write32(kPipe, 0);
  EXPECT_EQ(read32(0xCC003014), kRingBase | 0x20000000);
  for (int i = 0; i < 8; ++i) write32(kPipe, 0);
  EXPECT_EQ(read32(0xCC003014), (kRingBase + 32) | 0x20000000);
  write32(0xCC003014, kRingBase + 64);
  EXPECT_EQ(read32(0xCC003014), kRingBase + 64);
}

TEST_F(FifoTest, WritePointerWriteDropsAPartialBurst) {
  write32(kPipe, 0x11111111);
  write32(0xCC003014, kRingBase + 0x40);
  for (int i = 0; i < 8; ++i) write32(kPipe, 0x22222222);
  EXPECT_EQ(memRead32(kRingBase + 0x40), 0x22222222u);
  EXPECT_EQ(read32(0xCC003014), kRingBase + 0x60);
}

TEST_F(FifoTest, UnlinkedStoresFillTheRingAndLinkingParsesThem) {
  pipe(tokenLoads(13));  // 65 bytes: two bursts and one byte
  EXPECT_EQ(rec.bpWrites.size(), 0u);
  EXPECT_EQ(memRead8(kRingBase), 0x61);
  write16(0xCC000002, 0x0001);  // reading without the link: nothing yet
  EXPECT_EQ(rec.bpWrites.size(), 0u);
  link();
  // 64 bytes arrived: twelve whole loads and four bytes of the thirteenth.
  EXPECT_EQ(rec.bpWrites.size(), 12u);
  EXPECT_EQ(s_bp_regs[0x47], 0x100Bu);
  EXPECT_EQ(pendingParseBytes(), 4u);
  EXPECT_EQ(readCp32(0x38), kRingBase + 64);
  EXPECT_EQ(readCp32(0x34), kRingBase + 64);
}

TEST_F(FifoTest, CommandSplitOverTwoBurstsIsParsedWhenTheSecondArrives) {
  link();
  std::vector<uint8_t> s(30, 0x00);
  s = s + bpLoad(0x47, 0xABCD);
  pipe(s);  // 35 bytes: the load is cut after two bytes
  EXPECT_EQ(rec.bpWrites.size(), 0u);
  pipe(std::vector<uint8_t>(29, 0x00));
  ASSERT_EQ(rec.bpWrites.size(), 1u);
  EXPECT_EQ(s_bp_regs[0x47], 0xABCDu);
}

TEST_F(FifoTest, RegisterReadsFollowTheMap) {
  write16(0xCC00004E, 0x1234);
  struct Case {
    uint32_t offset;
    uint16_t expected;
  };
  const Case cases[] = {
      {0x00, 0x0014}, {0x30, 0}, {0x32, 0}, {0x4E, 0x1234}, {0x50, 0}, {0x14E, 0x1234},  // the map repeats
  };
  for (const Case& c : cases) EXPECT_EQ(read16(0xCC000000 + c.offset), c.expected) << std::hex << c.offset;
  EXPECT_EQ(read16(0xCC00004E), read16(0xCC00004E));
}

TEST_F(FifoTest, ReadPointerEqualsWritePointerAfterADrain) {
  link();
  pipe(tokenLoads(7));  // 35 bytes
  EXPECT_EQ(readCp32(0x38), readCp32(0x34));
  EXPECT_EQ(readCp32(0x38), kRingBase + 32);
  EXPECT_EQ(read16(0xCC000030), 0);
}

TEST_F(FifoTest, ReadPointerWriteDiscardsAPartialCommand) {
  link();
  std::vector<uint8_t> s(30, 0x00);
  s = s + bpLoad(0x47, 0xABCD);
  pipe(s);
  EXPECT_EQ(pendingParseBytes(), 2u);
  writeCp32(0x38, kRingBase + 32);
  EXPECT_EQ(pendingParseBytes(), 0u);
  pipe(std::vector<uint8_t>(29, 0x00));  // the rest of the load: three bytes of nonsense then zeros
  EXPECT_EQ(s_bp_regs[0x47], 0u);
}

TEST_F(FifoTest, PointerRegistersKeepOnlyTheirBits) {
  writeCp32(0x3C, 0xFFFFFFFF);
  EXPECT_EQ(readCp32(0x3C), 0x1FFFFFE0u);
  write32(0xCC00300C, 0xFFFFFFFF);
  EXPECT_EQ(read32(0xCC00300C), 0x1FFFFFE0u);
}

TEST_F(FifoTest, RingOutsideGuestMemoryNeitherFaultsNorParses) {
  write32(0xCC003014, 0x05000000);  // between main and second memory
  writeCp32(0x38, 0x05000000);
  link();
  for (int i = 0; i < 16; ++i) write32(kPipe, 0x61470001);
  EXPECT_EQ(rec.bpWrites.size(), 0u);  // read back as zeros: no-op commands
  EXPECT_NE(harness::loggedText().find("outside guest memory"), std::string::npos);
}

TEST_F(FifoTest, ReadPointerOutsideTheRingStopsAfterTheBurstLimit) {
  writeCp32(0x34, kRingBase);
  writeCp32(0x38, kRingBase + 0x2000);  // never meets the write pointer
  drainFifo();
  EXPECT_EQ(readCp32(0x38), kRingBase + 0x2000 + (1u << 20) * 32);
}

TEST_F(FifoTest, TokenInterruptReachesTheProcessorInterface) {
  write32(0xCC003004, kPiCausePeToken);  // PI interrupt mask
  write16(0xCC00100A, 0x0001);           // PE token interrupt enabled
  link();
  std::vector<uint8_t> s = bpLoad(0x48, 0x00CAFE);
  s.resize(32, 0x00);
  pipe(s);
  EXPECT_EQ(read16(0xCC00100E), 0xCAFE);
  EXPECT_TRUE(interruptPending());
  write16(0xCC00100A, 0x0005);  // acknowledge
  EXPECT_FALSE(interruptPending());
}

}  // namespace
