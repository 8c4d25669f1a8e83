#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/mmio.h"
#include "tests/harness/harness.h"

namespace {

// Every call that reached a fake owner, in order.
struct Access {
  std::string owner;
  bool isWrite;
  uint32_t offset;
  uint32_t value;
  bool operator==(const Access&) const = default;
};
std::vector<Access> accesses;
std::string steps;

std::ostream& operator<<(std::ostream& os, const Access& a) {
  char text[80];
  std::snprintf(text, sizeof text, "%s %s %03x %08x", a.owner.c_str(), a.isWrite ? "W" : "R", a.offset, a.value);
  return os << text;
}

// Fake reads answer with the owner's tag and the offset, so every value
// shows where it came from: 16-bit owners tag << 12 | offset, 32-bit owners
// tag << 24 | offset.
template <uint16_t Tag>
uint16_t read16(uint32_t offset) {
  static const char* const names[] = {"", "cp", "pe", "vi", "", "dsp"};
  accesses.push_back({names[Tag], false, offset, 0});
  return uint16_t(Tag << 12 | offset);
}
template <uint16_t Tag>
void write16(uint32_t offset, uint16_t value) {
  static const char* const names[] = {"", "cp", "pe", "vi", "", "dsp"};
  accesses.push_back({names[Tag], true, offset, value});
}
const char* const names32[] = {"", "di", "si", "exi", "ai", "tess"};
template <uint32_t Tag>
uint32_t read32(uint32_t offset) {
  accesses.push_back({names32[Tag], false, offset, 0});
  return Tag << 24 | offset;
}
template <uint32_t Tag>
void write32(uint32_t offset, uint32_t value) {
  accesses.push_back({names32[Tag], true, offset, value});
}

template <unsigned Width>
void gatherPipe(uint32_t value) {
  accesses.push_back({"gp" + std::to_string(Width), true, 0, value});
}
uint32_t fifoBase() { return 0x00100000; }
uint32_t fifoEnd() { return 0x00200000; }
uint32_t fifoWritePointer() { return 0x20100020; }
void setFifoBase(uint32_t v) { accesses.push_back({"fifobase", true, 0, v}); }
void setFifoEnd(uint32_t v) { accesses.push_back({"fifoend", true, 0, v}); }
void setFifoWritePointer(uint32_t v) { accesses.push_back({"fifowp", true, 0, v}); }

class MmioTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    clearRegisterDispatch();
    std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);
    accesses.clear();
    steps.clear();
  }
  void TearDown() override {
    clearRegisterDispatch();
    GuestTest::TearDown();
  }

  static void installAllOwners() {
    installRegisterBlock(Block16::Cp, {read16<1>, write16<1>});
    installRegisterBlock(Block16::Pe, {read16<2>, write16<2>});
    installRegisterBlock(Block16::Vi, {read16<3>, write16<3>});
    installRegisterBlock(Block16::Dsp, {read16<5>, write16<5>});
    installRegisterBlock(Block32::Di, {read32<1>, write32<1>});
    installRegisterBlock(Block32::Si, {read32<2>, write32<2>});
    installRegisterBlock(Block32::Exi, {read32<3>, write32<3>});
    installRegisterBlock(Block32::Ai, {read32<4>, write32<4>});
    installRegisterBlock(Block32::Tessaline, {read32<5>, write32<5>});
    GraphicsPorts ports;
    ports.gatherPipeWrite8 = gatherPipe<8>;
    ports.gatherPipeWrite16 = gatherPipe<16>;
    ports.gatherPipeWrite32 = gatherPipe<32>;
    ports.readFifoBase = fifoBase;
    ports.readFifoEnd = fifoEnd;
    ports.readFifoWritePointer = fifoWritePointer;
    ports.writeFifoBase = setFifoBase;
    ports.writeFifoEnd = setFifoEnd;
    ports.writeFifoWritePointer = setFifoWritePointer;
    installGraphicsPorts(ports);
  }

  static uint32_t pollRequests() {
    uint32_t total = 0;
    for (int32_t c : pollRequestCounts) total += uint32_t(c);
    return total;
  }
};

uint32_t readSized(unsigned size, uint32_t address) {
  switch (size) {
    case 1: return mmioRead8(address);
    case 2: return mmioRead16(address);
    default: return mmioRead32(address);
  }
}

void writeSized(unsigned size, uint32_t address, uint32_t value) {
  switch (size) {
    case 1: return mmioWrite8(address, uint8_t(value));
    case 2: return mmioWrite16(address, uint16_t(value));
    default: return mmioWrite32(address, value);
  }
}

struct ReadCase {
  unsigned size;
  uint32_t address;
  uint32_t expected;
  std::vector<Access> calls;
};

TEST_F(MmioTest, ReadsReachTheOwnerOfTheDecodedBlock) {
  installAllOwners();
  const ReadCase cases[] = {
      {4, 0xCC000010, 0x10101012, {{"cp", false, 0x010, 0}, {"cp", false, 0x012, 0}}},
      {4, 0xCC00100A, 0x200A200C, {{"pe", false, 0x00A, 0}, {"pe", false, 0x00C, 0}}},
      {4, 0xCC002000, 0x30003002, {{"vi", false, 0x000, 0}, {"vi", false, 0x002, 0}}},
      {4, 0xCC002FFE, 0x3FFE0000, {{"vi", false, 0xFFE, 0}}},  // low half lies in the PI block
      {4, 0xCC005008, 0x5008500A, {{"dsp", false, 0x008, 0}, {"dsp", false, 0x00A, 0}}},
      {4, 0xCC012000, 0x30003002, {{"vi", false, 0x000, 0}, {"vi", false, 0x002, 0}}},
      {4, 0xCCFF5004, 0x50045006, {{"dsp", false, 0x004, 0}, {"dsp", false, 0x006, 0}}},
      {4, 0xCC006000, 0x01000000, {{"di", false, 0x000, 0}}},
      {4, 0xCC006404, 0x02000004, {{"si", false, 0x004, 0}}},
      {4, 0xCC006800, 0x03000000, {{"exi", false, 0x000, 0}}},
      {4, 0xCC006C08, 0x04000008, {{"ai", false, 0x008, 0}}},
      {4, 0xCC006C0A, 0x04000008, {{"ai", false, 0x008, 0}}},  // 32-bit registers read aligned
      {4, 0xCD006800, 0x03000000, {{"exi", false, 0x000, 0}}},
      {4, 0xCD806800, 0x03000000, {{"exi", false, 0x000, 0}}},
      {4, 0xCD800030, 0x05000030, {{"tess", false, 0x030, 0}}},
      {4, 0xCD000004, 0x05000004, {{"tess", false, 0x004, 0}}},
      {4, 0xCD016000, 0x05016000, {{"tess", false, 0x16000, 0}}},
      {4, 0xCE006C00, 0x04000000, {{"ai", false, 0x000, 0}}},
      {4, 0xCF016404, 0x02000004, {{"si", false, 0x004, 0}}},
      {4, 0xCC00300C, 0x00100000, {}},
      {4, 0xCE003010, 0x00200000, {}},
      {4, 0xCF003014, 0x20100020, {}},
      {2, 0xCC002002, 0x3002, {{"vi", false, 0x002, 0}}},
      {2, 0xCC001000, 0x2000, {{"pe", false, 0x000, 0}}},
      {2, 0xCC006404, 0x0200, {{"si", false, 0x004, 0}}},
      {2, 0xCC006406, 0x0004, {{"si", false, 0x004, 0}}},
      {2, 0xCD800032, 0x0030, {{"tess", false, 0x030, 0}}},
      {1, 0xCC002002, 0x30, {{"vi", false, 0x002, 0}}},
      {1, 0xCC002003, 0x02, {{"vi", false, 0x002, 0}}},
      {1, 0xCC006807, 0x04, {{"exi", false, 0x004, 0}}},
      {1, 0xCC006804, 0x03, {{"exi", false, 0x004, 0}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "read" << c.size * 8 << " " << std::hex << c.address);
    accesses.clear();
    EXPECT_EQ(readSized(c.size, c.address), c.expected);
    EXPECT_EQ(accesses, c.calls);
  }
  EXPECT_EQ(harness::loggedText(), "");
}

struct WriteCase {
  unsigned size;
  uint32_t address;
  uint32_t value;
  std::vector<Access> calls;
};

TEST_F(MmioTest, WritesReachTheOwnerOfTheDecodedBlock) {
  installAllOwners();
  const WriteCase cases[] = {
      {4, 0xCC002000, 0x11112222, {{"vi", true, 0x000, 0x1111}, {"vi", true, 0x002, 0x2222}}},
      {4, 0xCC002FFE, 0x11112222, {{"vi", true, 0xFFE, 0x1111}}},  // low half dropped
      {4, 0xCC000002, 0x00110022, {{"cp", true, 0x002, 0x0011}, {"cp", true, 0x004, 0x0022}}},
      {4, 0xCC00500C, 0xABCD1234, {{"dsp", true, 0x00C, 0xABCD}, {"dsp", true, 0x00E, 0x1234}}},
      {4, 0xCD806800, 0xCAFEF00D, {{"exi", true, 0x000, 0xCAFEF00D}}},
      {4, 0xCC006002, 0x12345678, {{"di", true, 0x000, 0x12345678}}},
      {4, 0xCD000000, 0x00001234, {{"tess", true, 0x000, 0x1234}}},
      {4, 0xCC003014, 0x00345678, {{"fifowp", true, 0, 0x00345678}}},
      {4, 0xCE00300C, 0x00012340, {{"fifobase", true, 0, 0x00012340}}},
      {4, 0xCF003010, 0x00056780, {{"fifoend", true, 0, 0x00056780}}},
      {2, 0xCC001002, 0xBEEF, {{"pe", true, 0x002, 0xBEEF}}},
      {2, 0xCC01200C, 0x0042, {{"vi", true, 0x00C, 0x0042}}},
      // Halfwords of 32-bit registers: read the word, write the merged word.
      {2, 0xCC006C00, 0xBEEF, {{"ai", false, 0x000, 0}, {"ai", true, 0x000, 0xBEEF0000}}},
      {2, 0xCC006C02, 0xBEEF, {{"ai", false, 0x000, 0}, {"ai", true, 0x000, 0x0400BEEF}}},
      {2, 0xCD00000E, 0x0001, {{"tess", false, 0x00C, 0}, {"tess", true, 0x00C, 0x05000001}}},
      // The write-gather pipe answers only at 0xCC008000-0xCC008FFF.
      {1, 0xCC008000, 0xAB, {{"gp8", true, 0, 0xAB}}},
      {2, 0xCC008010, 0xABCD, {{"gp16", true, 0, 0xABCD}}},
      {4, 0xCC008FFC, 0x61000001, {{"gp32", true, 0, 0x61000001}}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "write" << c.size * 8 << " " << std::hex << c.address);
    accesses.clear();
    writeSized(c.size, c.address, c.value);
    EXPECT_EQ(accesses, c.calls);
  }
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(MmioTest, UnhandledAddressesLogAndReadZero) {
  installAllOwners();
  ctx.lr = 0x80012340;
  EXPECT_EQ(mmioRead32(0xCC007000), 0u);
  EXPECT_EQ(mmioRead32(0xCC008000), 0u);  // the gather pipe takes no reads
  EXPECT_EQ(mmioRead16(0xCE002002), 0u);  // 16-bit blocks exist only on the 0xCC page
  mmioWrite32(0xCC018000, 0x12345678);    // repeats of the gather pipe are unhandled
  mmioWrite8(0xCC002001, 0x1AB & 0xFF);   // no register takes byte writes
  EXPECT_TRUE(accesses.empty());
  EXPECT_EQ(harness::loggedText(),
            "[mmio] unk R cc007000 -> 00000000 (lr=80012340)\n"
            "[mmio] unk R cc008000 -> 00000000 (lr=80012340)\n"
            "[mmio] unk R ce002000 -> 00000000 (lr=80012340)\n"
            "[mmio] unk W cc018000 <- 12345678 (lr=80012340)\n"
            "[mmio] w8 W cc002001 <- 000000ab (lr=80012340)\n");
}

TEST_F(MmioTest, BlocksWithoutOwnerAreUnhandled) {
  EXPECT_EQ(mmioRead32(0xCC002000), 0u);
  mmioWrite16(0xCC005000, 0x1234);
  EXPECT_EQ(mmioRead32(0xCD806800), 0u);
  mmioWrite32(0xCD000004, 7);
  mmioWrite32(0xCC008000, 0x61000000);
  EXPECT_EQ(mmioRead32(0xCC003010), 0u);
  mmioWrite32(0xCC003014, 0x100);
  EXPECT_EQ(harness::loggedText(),
            "[mmio] unk R cc002000 -> 00000000 (lr=00000000)\n"
            "[mmio] unk R cc002002 -> 00000000 (lr=00000000)\n"
            "[mmio] unk W cc005000 <- 00001234 (lr=00000000)\n"
            "[mmio] unk R cd806800 -> 00000000 (lr=00000000)\n"
            "[mmio] unk W cd000004 <- 00000007 (lr=00000000)\n"
            "[mmio] unk W cc008000 <- 61000000 (lr=00000000)\n"
            "[mmio] unk R cc003010 -> 00000000 (lr=00000000)\n"
            "[mmio] unk W cc003014 <- 00000100 (lr=00000000)\n");

  // An owner that installs only reads leaves its writes unhandled.
  harness::clearLoggedText();
  installRegisterBlock(Block16::Vi, {read16<3>, nullptr});
  EXPECT_EQ(mmioRead16(0xCC002004), 0x3004u);
  mmioWrite16(0xCC002004, 1);
  EXPECT_EQ(harness::loggedText(), "[mmio] unk W cc002004 <- 00000001 (lr=00000000)\n");
}

TEST_F(MmioTest, LogPrintsEightLinesPerAddressAndDirection) {
  ctx.lr = 0x80001234;
  for (int i = 0; i < 10; ++i) mmioWrite8(0xCC002000, 0xAB);
  std::string line = "[mmio] w8 W cc002000 <- 000000ab (lr=80001234)\n";
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += line;
  EXPECT_EQ(harness::loggedText(), eight);

  // Reads of an address count apart from its writes.
  harness::clearLoggedText();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(mmioRead32(0xCC007000), 0u);
  for (int i = 0; i < 9; ++i) mmioWrite32(0xCC007000, 5);
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += "[mmio] unk R cc007000 -> 00000000 (lr=80001234)\n";
  for (int i = 0; i < 8; ++i) expected += "[mmio] unk W cc007000 <- 00000005 (lr=80001234)\n";
  EXPECT_EQ(harness::loggedText(), expected);

  // Every name logging one address and direction shares the count.
  harness::clearLoggedText();
  for (int i = 0; i < 5; ++i) logMmioAccess("di", 0xCC006010, 0, false);
  for (int i = 0; i < 5; ++i) mmioRead32(0xCC009010);
  for (int i = 0; i < 5; ++i) logMmioAccess("unk", 0xCC006010, 0, false);
  expected.clear();
  for (int i = 0; i < 5; ++i) expected += "[mmio] di R cc006010 -> 00000000 (lr=80001234)\n";
  for (int i = 0; i < 5; ++i) expected += "[mmio] unk R cc009010 -> 00000000 (lr=80001234)\n";
  for (int i = 0; i < 3; ++i) expected += "[mmio] unk R cc006010 -> 00000000 (lr=80001234)\n";
  EXPECT_EQ(harness::loggedText(), expected);
}

TEST_F(MmioTest, MemoryInterfaceIsAPlainArray) {
  mmioWrite16(0xCC004002, 0x1234);
  mmioWrite32(0xCC004010, 0xAABBCCDD);
  EXPECT_EQ(mmioRead16(0xCC004002), 0x1234u);
  EXPECT_EQ(mmioRead16(0xCC004010), 0xAABBu);
  EXPECT_EQ(mmioRead16(0xCC004012), 0xCCDDu);
  EXPECT_EQ(mmioRead32(0xCC004010), 0xAABBCCDDu);
  EXPECT_EQ(mmioRead32(0xCC014110), 0xAABBCCDDu);  // index is (address & 0xFE) / 2
  EXPECT_EQ(mmioRead8(0xCC004011), 0xBBu);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(MmioTest, CauseWordReadsWithBit16SetAtEveryWidth) {
  setInterruptCause(kPiCauseMailbox | kPiCauseVideo | kPiCauseSerial, true);
  EXPECT_EQ(mmioRead32(0xCC003000), 0x00014108u);
  EXPECT_EQ(mmioRead16(0xCC003000), 0x0001u);
  EXPECT_EQ(mmioRead16(0xCC003002), 0x4108u);
  EXPECT_EQ(mmioRead8(0xCC003003), 0x08u);
  EXPECT_EQ(mmioRead8(0xCC003002), 0x41u);
  EXPECT_EQ(mmioRead8(0xCC003001), 0x01u);
  EXPECT_EQ(mmioRead32(0xCE003000), 0x00014108u);
  setInterruptCause(0x10000, true);  // never stored
  EXPECT_EQ(piCause, 0x4108u);
}

TEST_F(MmioTest, GuestWritesClearOnlyTheSoftwareCauseBits) {
  setInterruptCause(0x1003 | kPiCauseMailbox | kPiCauseDsp, true);
  mmioWrite32(0xCC003000, 0xFFFFFFFF);
  EXPECT_EQ(piCause, uint32_t(kPiCauseMailbox | kPiCauseDsp));
  EXPECT_EQ(pollRequests(), 0u);

  // A halfword write of the high half writes back the current low half.
  setInterruptCause(0x1001, true);
  mmioWrite16(0xCC003000, 0);
  EXPECT_EQ(piCause, uint32_t(kPiCauseMailbox | kPiCauseDsp));
  // A halfword write of the low half clears what its value names.
  setInterruptCause(0x0003, true);
  mmioWrite16(0xCC003002, 0x0001);
  EXPECT_EQ(piCause, uint32_t(kPiCauseMailbox | kPiCauseDsp | 0x0002));
}

TEST_F(MmioTest, MaskWriteRequestsAPollOnlyWhenACauseIsPending) {
  setInterruptCause(kPiCauseVideo, true);
  EXPECT_EQ(pollRequests(), 0u);
  EXPECT_EQ(pollFlag.load(), 0u);

  mmioWrite32(0xCC003004, kPiCauseDsp);
  EXPECT_EQ(pollRequests(), 0u);
  EXPECT_EQ(pollFlag.load(), 0u);
  EXPECT_FALSE(interruptPending());
  EXPECT_EQ(mmioRead32(0xCC003004), uint32_t(kPiCauseDsp));

  mmioWrite32(0xCC003004, kPiCauseDsp | kPiCauseVideo);
  EXPECT_EQ(pollRequestCounts[kPollInterruptMask], 1);
  EXPECT_EQ(pollRequests(), 1u);
  EXPECT_EQ(pollFlag.load(), 1u);
  EXPECT_TRUE(interruptPending());
}

TEST_F(MmioTest, SetInterruptCauseRequestsAPollWhileAnUnmaskedCauseIsPending) {
  mmioWrite32(0xCC003004, kPiCauseDsp);
  setInterruptCause(kPiCauseSerial, true);  // masked off
  EXPECT_EQ(pollRequests(), 0u);
  EXPECT_FALSE(interruptPending());

  setInterruptCause(kPiCauseDsp, true);
  EXPECT_EQ(pollRequestCounts[kPollInterruptCause], 1);
  EXPECT_TRUE(interruptPending());
  setInterruptCause(kPiCauseSerial, false);  // the DSP cause is still pending
  EXPECT_EQ(pollRequestCounts[kPollInterruptCause], 2);

  setInterruptCause(kPiCauseDsp, false);
  EXPECT_EQ(pollRequestCounts[kPollInterruptCause], 2);
  EXPECT_FALSE(interruptPending());
  EXPECT_EQ(pollRequests(), 2u);
}

TEST_F(MmioTest, OtherProcessorInterfaceWordsArePlainStorage) {
  mmioWrite32(0xCC00302C, 0x12345678);
  EXPECT_EQ(mmioRead32(0xCC00302C), 0x246500B1u);
  EXPECT_EQ(mmioRead32(0xCC00312C), 0x12345678u);  // the same word without the constant

  mmioWrite32(0xCC003024, 0xCAFE0001);
  EXPECT_EQ(mmioRead32(0xCC003024), 0xCAFE0001u);
  EXPECT_EQ(mmioRead32(0xCC003F24), 0xCAFE0001u);
  EXPECT_EQ(mmioRead16(0xCC003026), 0x0001u);

  setInterruptCause(kPiCauseDsp, true);
  EXPECT_EQ(mmioRead32(0xCC003100), 0u);  // word 0 is storage, not the cause
  mmioWrite32(0xCC003104, 0xFF);          // word 1 is storage, not the mask
  EXPECT_EQ(piMask, 0u);
  EXPECT_EQ(mmioRead32(0xCC003104), 0xFFu);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(MmioTest, DeviceStepsRunInTheirFixedOrder) {
  static uint64_t lastNow;
  lastNow = 0;
  // Installed out of order on purpose.
  installDeviceSteps(DeviceStep::Graphics, {[] { steps += "gfx "; }, nullptr});
  installDeviceSteps(DeviceStep::Ipc, {[] { steps += "ipc "; }, [](uint64_t now) {
                                         steps += "ipc ";
                                         EXPECT_EQ(now, lastNow);
                                       }});
  installDeviceSteps(DeviceStep::Ai, {[] { steps += "ai "; }, nullptr});
  installDeviceSteps(DeviceStep::Si, {[] { steps += "si "; }, nullptr});
  installDeviceSteps(DeviceStep::Exi, {[] { steps += "exi "; }, nullptr});
  installDeviceSteps(DeviceStep::Dsp, {[] { steps += "dsp "; }, [](uint64_t now) {
                                         steps += "dsp ";
                                         EXPECT_EQ(now, lastNow);
                                       }});
  installDeviceSteps(DeviceStep::Vi, {[] { steps += "vi "; }, [](uint64_t now) {
                                        steps += "vi ";
                                        EXPECT_EQ(now, lastNow);
                                      }});
  resetDevices();
  EXPECT_EQ(steps, "vi dsp exi si ai ipc gfx ");

  steps.clear();
  lastNow = 123456789012ull;
  advanceDevices(lastNow);
  EXPECT_EQ(steps, "vi dsp ipc ");

  // Steps without an owner are skipped.
  installDeviceSteps(DeviceStep::Dsp, {});
  installDeviceSteps(DeviceStep::Exi, {});
  steps.clear();
  resetDevices();
  advanceDevices(lastNow);
  EXPECT_EQ(steps, "vi si ai ipc gfx vi ipc ");
}

TEST_F(MmioTest, NoOwnersMeansResetAndAdvanceDoNothing) {
  resetDevices();
  advanceDevices(1);
  EXPECT_EQ(harness::loggedText(), "");
  EXPECT_EQ(pollRequests(), 0u);
}

}  // namespace
