#include "hw/disc_image.h"
#include "tests/hw/ios_fixture.h"

namespace {

using namespace ios_test;

Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 3);
  return b;
}

// A small disc: header, second header, a root-only file table and a TMD.
class SystemDevicesTest : public IosTest {
 protected:
  Bytes boot = pattern(0x440, 0x10);
  Bytes bi2 = pattern(0x2000, 0x20);
  Bytes tmd = pattern(0x1E4, 0x30);

  void SetUp() override {
    IosTest::SetUp();
    boot[0x424] = 0;
    boot[0x425] = 0;
    boot[0x426] = 0x40;  // file table at 0x10000
    boot[0x427] = 0;
    writeHostFile(root + "/disc/sys/boot.bin", boot);
    writeHostFile(root + "/disc/sys/bi2.bin", bi2);
    writeHostFile(root + "/disc/sys/fst.bin", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    writeHostFile(root + "/disc/sys/tmd.bin", tmd);
    mapDiscImage(root + "/disc");
    harness::clearLoggedText();
  }

  // Sends a request and clears its acknowledge; a reply may follow.
  static void send(uint32_t block) {
    mmioWrite32(kMask, kFlag);
    mmioWrite32(kMessage, block & 0x1FFFFFFF);
    mmioWrite32(kControl, 0x31);
    mmioWrite32(kControl, 0x32);
    mmioWrite32(kFlags, kFlag);
  }
  // The reply being delivered (0 when none), which is then cleared.
  static uint32_t takeReply() {
    if ((mmioRead32(kControl) & 0x04) == 0) return 0;
    uint32_t reply = mmioRead32(kReply);
    mmioWrite32(kControl, 0x34);
    mmioWrite32(kFlags, kFlag);
    return reply;
  }
};

class EsDeviceTest : public SystemDevicesTest {
 protected:
  int32_t fd = 0;
  void SetUp() override {
    SystemDevicesTest::SetUp();
    fd = openPath("/dev/es");
    harness::writeBytes(kBuffers, Bytes(0x400, 0xEE));
    harness::clearLoggedText();
  }
};

TEST_F(EsDeviceTest, AnswersTheTitle) {
  EXPECT_EQ(ioctlv(fd, 32, 0, {{buffer(0), 8}}), 0);
  EXPECT_EQ(harness::readBytes(buffer(0), 9), Bytes({0, 1, 0, 0, 'Q', 'M', 'V', 'T', 0xEE}));

  EXPECT_EQ(ioctlv(fd, 29, 1, {{buffer(0), 8}, {buffer(1), 64}}), 0);
  const std::string path = "/title/00010000/514d5654/data";
  Bytes expected(path.begin(), path.end());
  expected.push_back(0);
  expected.push_back(0xEE);
  EXPECT_EQ(harness::readBytes(buffer(1), 31), expected);

  EXPECT_EQ(ioctlv(fd, 7, 0, {{buffer(2), 4}}), 0);
  EXPECT_EQ(wordAt(buffer(2)), deviceIdentifier);
}

TEST_F(EsDeviceTest, AnswersCountsAndTheTmd) {
  struct Case {
    uint32_t number;
    uint32_t expected;
  };
  for (Case c : {Case{18, 1}, Case{25, 0x1E4}, Case{57, 0x1E4}}) {
    SCOPED_TRACE(c.number);
    memWrite32(buffer(1), 0xEEEEEEEE);
    EXPECT_EQ(ioctlv(fd, c.number, 1, {{buffer(0), 8}, {buffer(1), 4}}), 0);
    EXPECT_EQ(wordAt(buffer(1)), c.expected);
  }
  memWrite32(buffer(2), 0xEEEEEEEE);
  EXPECT_EQ(ioctlv(fd, 22, 1, {{buffer(0), 8}, {buffer(1), 4}}), 0);
  EXPECT_EQ(ioctlv(fd, 22, 1, {{buffer(0), 8}, {buffer(1), 4}, {buffer(2), 4}}), 0);
  EXPECT_EQ(wordAt(buffer(1)), 0x1E4u);  // untouched by 22 with one in/out vector
  EXPECT_EQ(wordAt(buffer(2)), 0u);

  EXPECT_EQ(ioctlv(fd, 58, 1, {{buffer(0), 8}, {buffer(1), 0x10}}), 0);
  EXPECT_EQ(harness::readBytes(buffer(1), 0x11), [&] {
    Bytes b(tmd.begin(), tmd.begin() + 0x10);
    b.push_back(0xEE);
    return b;
  }());
  EXPECT_EQ(ioctlv(fd, 58, 1, {{buffer(0), 8}, {kBuffers + 0x1000, 0x400}}), 0);
  EXPECT_EQ(harness::readBytes(kBuffers + 0x1000, 0x1E4), tmd);
}

TEST_F(EsDeviceTest, WritesStayInsideTheVectors) {
  EXPECT_EQ(ioctlv(fd, 32, 0, {{buffer(0), 4}}), 0);  // no room for 8 bytes
  EXPECT_EQ(ioctlv(fd, 29, 1, {{buffer(0), 8}, {buffer(1), 29}}), 0);
  EXPECT_EQ(ioctlv(fd, 7, 0, {{0, 4}}), 0);  // address 0: no buffer
  EXPECT_EQ(ioctlv(fd, 18, 1, {{buffer(0), 8}, {0x817FFFFE, 4}}), 0);
  EXPECT_EQ(harness::readBytes(kBuffers, 0x200), Bytes(0x200, 0xEE));
}

TEST_F(EsDeviceTest, UnservedNumbersAreLogged) {
  EXPECT_EQ(ioctlv(fd, 99, 1, {{buffer(0), 4}, {buffer(1), 4}}), -4);
  EXPECT_EQ(ioctl(fd, 7, 0, 0, 0, 0), -4);
  EXPECT_EQ(harness::loggedText(), "[es] unhandled ioctlv 63 (in=1 io=1)\n");
}

class DiDeviceTest : public SystemDevicesTest {
 protected:
  int32_t fd = 0;
  void SetUp() override {
    SystemDevicesTest::SetUp();
    fd = openPath("/dev/di");
    harness::writeBytes(kOutput, Bytes(0x100, 0xEE));
    harness::clearLoggedText();
  }
  int32_t command(uint8_t byte, uint32_t word4 = 0, uint32_t word8 = 0, uint32_t outputLength = 0x20) {
    harness::writeBytes(kInput, Bytes(0x20, 0));
    memWrite8(kInput, byte);
    memWrite32(kInput + 4, word4);
    memWrite32(kInput + 8, word8);
    return ioctl(fd, 0x55, kInput, 0x20, kOutput, outputLength);
  }
};

TEST_F(DiDeviceTest, ReadsTheDisc) {
  EXPECT_EQ(command(0x71, 0x20, 0x100), 1);
  Bytes expected(boot.begin() + 0x400, boot.begin() + 0x440);
  expected.resize(0x20);
  expected = Bytes(boot.begin() + 0x400, boot.begin() + 0x420);
  EXPECT_EQ(harness::readBytes(kOutput, 0x20), expected);
  EXPECT_EQ(command(0x71, 0x80, 0x100, 0x80), 1);
  expected = Bytes(boot.begin() + 0x400, boot.begin() + 0x440);
  expected.insert(expected.end(), bi2.begin(), bi2.begin() + 0x40);
  EXPECT_EQ(harness::readBytes(kOutput, 0x80), expected);
}

TEST_F(DiDeviceTest, ReadsStayInsideTheOutputBuffer) {
  EXPECT_EQ(command(0x71, 0x40, 0, 0x10), 1);
  Bytes expected(boot.begin(), boot.begin() + 0x10);
  expected.insert(expected.end(), 0x10, 0xEE);
  EXPECT_EQ(harness::readBytes(kOutput, 0x20), expected);
  harness::writeBytes(kInput, {0x71, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0});
  EXPECT_EQ(ioctl(fd, 0x55, kInput, 12, 0, 0x40), 1);  // no output buffer
}

TEST_F(DiDeviceTest, AnswersIdentityAndStatusCommands) {
  EXPECT_EQ(command(0x12), 1);
  Bytes expected = {0, 0, 0, 2, 0x20, 0x06, 0x05, 0x26};
  expected.resize(0x20, 0);
  expected.push_back(0xEE);
  EXPECT_EQ(harness::readBytes(kOutput, 0x21), expected);

  EXPECT_EQ(command(0x70), 1);
  EXPECT_EQ(harness::readBytes(kOutput, 0x20), Bytes(boot.begin(), boot.begin() + 0x20));

  for (uint8_t c : {0x7A, 0x95, 0x96, 0xDB, 0xE0, 0x88}) {
    memWrite32(kOutput, 0xEEEEEEEE);
    EXPECT_EQ(command(c), 1);
    EXPECT_EQ(wordAt(kOutput), c == 0x88 ? 2u : 0u) << int(c);
  }
  memWrite32(kOutput, 0xEEEEEEEE);
  for (uint8_t c : {0x86, 0x8A, 0x8C, 0x8E, 0xD2, 0xE3}) EXPECT_EQ(command(c), 1);
  EXPECT_EQ(wordAt(kOutput), 0xEEEEEEEEu);
  EXPECT_EQ(harness::loggedText(), "");

  EXPECT_EQ(command(0xA8), 1);
  EXPECT_EQ(harness::loggedText(), "[di] unhandled ioctl a8 (ioctl=55)\n");
}

TEST_F(DiDeviceTest, OpensThePartition) {
  harness::writeBytes(buffer(0), {0x8B, 0, 0, 0, 0x00, 0x01, 0x00, 0x00});
  harness::writeBytes(buffer(1), Bytes(0x300, 0xEE));
  memWrite32(buffer(5), 0xEEEEEEEE);
  EXPECT_EQ(ioctlv(fd, 0x8B, 3,
                   {{buffer(0), 0x20}, {0, 0}, {0, 0}, {kBuffers + 0x1000, 0x100}, {buffer(5), 4}}),
            1);
  EXPECT_EQ(harness::readBytes(kBuffers + 0x1000, 0x100), Bytes(tmd.begin(), tmd.begin() + 0x100));
  EXPECT_EQ(wordAt(buffer(5)), 0u);
  EXPECT_EQ(harness::loggedText(), "[di] open partition at 00040000\n");

  harness::clearLoggedText();
  harness::writeBytes(buffer(0), {0x8D});
  EXPECT_EQ(ioctlv(fd, 0x8D, 1, {{buffer(0), 0x20}}), 1);
  EXPECT_EQ(harness::loggedText(), "[di] unhandled ioctlv 8d\n");
}

class StmTest : public SystemDevicesTest {
 protected:
  int32_t hook = 0;
  int32_t immediate = 0;
  void SetUp() override {
    SystemDevicesTest::SetUp();
    hook = openPath("/dev/stm/eventhook");
    immediate = openPath("/dev/stm/immediate");
    harness::clearLoggedText();
  }
  // Sends ioctl 0x1000 on the hook from `block`; it stays unanswered.
  // Returns the reply delivered meanwhile (0 when none).
  uint32_t registerHook(uint32_t block, uint32_t output) {
    memWrite32(output, 0xEEEEEEEE);
    buildRequest(block, 6, hook, {0x1000, 0, 0, output, 4});
    send(block);
    return takeReply();
  }
};

TEST_F(StmTest, ReleaseAnswersTheHeldHook) {
  EXPECT_EQ(ioctl(immediate, 0x3002, 0, 0, 0, 0), -6);

  const uint32_t hookBlock = kBlock + 0x40;
  EXPECT_EQ(registerHook(hookBlock, kOutput), 0u);
  EXPECT_EQ(wordAt(hookBlock), 6u);  // not answered

  buildRequest(kBlock, 6, immediate, {0x3002, 0, 0, 0, 0});
  send(kBlock);
  EXPECT_EQ(takeReply(), hookBlock & 0x1FFFFFFF);
  EXPECT_EQ(takeReply(), kBlock & 0x1FFFFFFF);
  EXPECT_EQ(wordAt(hookBlock + 4), 0u);
  EXPECT_EQ(wordAt(kOutput), 0u);
  EXPECT_EQ(wordAt(kBlock + 4), 0u);

  EXPECT_EQ(ioctl(immediate, 0x3002, 0, 0, 0, 0), -6);
}

TEST_F(StmTest, ASecondHookAnswersTheFirst) {
  EXPECT_EQ(registerHook(kBlock + 0x40, kOutput), 0u);
  EXPECT_EQ(registerHook(kBlock + 0x80, kOutput + 4), (kBlock + 0x40) & 0x1FFFFFFF);
  EXPECT_EQ(wordAt(kBlock + 0x44), 0u);
  EXPECT_EQ(wordAt(kOutput), 0u);
  EXPECT_EQ(wordAt(kBlock + 0x80), 6u);  // the second is held
  EXPECT_EQ(wordAt(kOutput + 4), 0xEEEEEEEEu);
  EXPECT_EQ(heldEventHook.request, kBlock + 0x80);
  EXPECT_EQ(takeReply(), 0u);
}

TEST_F(StmTest, OtherNumbers) {
  for (uint32_t n : {0x3001u, 0x5001u, 0x6002u, 0x7001u}) EXPECT_EQ(ioctl(immediate, n, 0, 0, 0, 0), 0);
  EXPECT_EQ(harness::loggedText(), "");
  EXPECT_EQ(ioctl(immediate, 0x4444, 0, 0, 0, 0), 0);
  EXPECT_EQ(harness::loggedText(), "[stm] unhandled ioctl 4444\n");
  EXPECT_EQ(ioctl(hook, 0x1001, 0, 0, 0, 0), -4);
  EXPECT_EQ(ioctlv(immediate, 0x3001, 0, {{0, 0}}), -4);
}

TEST_F(StmTest, ResetAndShutdownEndTheProgramWithStatusZero) {
  for (uint32_t number : {0x2001u, 0x2003u}) {
    SCOPED_TRACE(number);
    const std::string message = "\\[stm\\] reset/shutdown requested \\(" + std::to_string(number - 0x2001 + 2001) + "\\)";
    EXPECT_EXIT(
        {
          writeHostFile(host("/tmp/open.bin"), {1, 2, 3});
          openPath("/tmp/open.bin", 3);
          ioctl(immediate, number, 0, 0, 0, 0);
        },
        testing::ExitedWithCode(0), message);
  }
}

}  // namespace
