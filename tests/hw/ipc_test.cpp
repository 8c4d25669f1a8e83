#include "tests/hw/ios_fixture.h"

#include "runtime/poll.h"

namespace {

using namespace ios_test;

// A device that records its calls and keeps an ioctl when asked to.
struct Recorder : IosDevice {
  static inline std::vector<std::string> calls;
  static inline bool hold = false;
  int32_t close() override {
    calls.push_back("close");
    return 7;
  }
  int32_t read(uint32_t buffer, uint32_t length) override {
    calls.push_back("read " + std::to_string(buffer) + " " + std::to_string(length));
    return int32_t(length);
  }
  int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                uint32_t outputLength, bool& holdReply) override {
    char text[96];
    std::snprintf(text, sizeof text, "ioctl %08x %x %08x %x %08x %x", request, number, input, inputLength, output,
                  outputLength);
    calls.push_back(text);
    holdReply = hold;
    return 3;
  }
};

class IpcTest : public IosTest {
 protected:
  void SetUp() override {
    IosTest::SetUp();
    Recorder::calls.clear();
    Recorder::hold = false;
    installBtDeviceFactory([] { return std::unique_ptr<IosDevice>(new Recorder); });
  }
  void TearDown() override {
    installBtDeviceFactory(nullptr);
    IosTest::TearDown();
  }
  static int32_t openRecorder(uint32_t block = kBlock) { return openPath("/dev/usb/oh1/57e/305", 0, block); }
};

TEST_F(IpcTest, OneRequestRunsThroughTheWholeHandshake) {
  harness::writeString(kText, "/dev/fs");
  buildRequest(kBlock, 1, 0, {kText, 0});
  mmioWrite32(kMask, kFlag);
  mmioWrite32(kMessage, kBlock & 0x1FFFFFFF);
  mmioWrite32(kControl, 0x31);
  // Taken and executed inside the control write.
  EXPECT_EQ(mmioRead32(kControl), 0x32u);  // acknowledge, both enables; send cleared
  EXPECT_EQ(mmioRead32(kFlags), kFlag);
  EXPECT_EQ(piCause & kPiCauseMailbox, kPiCauseMailbox);
  EXPECT_EQ(wordAt(kBlock), 8u);
  EXPECT_EQ(wordAt(kBlock + 4), 1u);
  EXPECT_EQ(wordAt(kBlock + 8), 1u);  // the request's own command
  EXPECT_EQ(harness::loggedText(), "[ios] open(\"/dev/fs\", 0) -> 1\n");

  mmioWrite32(kControl, 0x32);                   // clear the acknowledge
  EXPECT_EQ(mmioRead32(kControl) & 0x04, 0u);    // the flag is still up: no reply yet
  mmioWrite32(kFlags, kFlag);                    // clear the flag: the reply follows
  EXPECT_EQ(mmioRead32(kControl), 0x34u);
  EXPECT_EQ(mmioRead32(kReply), kBlock & 0x1FFFFFFF);
  EXPECT_EQ(mmioRead32(kFlags), kFlag);
  mmioWrite32(kControl, 0x34);
  mmioWrite32(kFlags, kFlag);
  EXPECT_EQ(mmioRead32(kControl), 0x30u);
  EXPECT_EQ(mmioRead32(kFlags), 0u);
  EXPECT_EQ(piCause & kPiCauseMailbox, 0u);
}

TEST_F(IpcTest, SecondSendWaitsForTheFirstAcknowledgeAndPrecedesItsReply) {
  harness::writeString(kText, "/dev/fs");
  buildRequest(kBlock, 1, 0, {kText, 0});
  buildRequest(kBlock + 0x40, 1, 0, {kText, 0});
  mmioWrite32(kMask, kFlag);
  mmioWrite32(kMessage, kBlock & 0x1FFFFFFF);
  mmioWrite32(kControl, 0x31);
  mmioWrite32(kMessage, (kBlock + 0x40) & 0x1FFFFFFF);
  mmioWrite32(kControl, 0x33);  // send again; the bit 1 also clears the acknowledge
  EXPECT_EQ(wordAt(kBlock + 0x40), 1u) << "second request not yet executed";
  mmioWrite32(kFlags, kFlag);
  // The second request is taken before the first reply is delivered.
  EXPECT_EQ(wordAt(kBlock + 0x40), 8u);
  EXPECT_EQ(mmioRead32(kControl) & 0x06, 0x02u);
  mmioWrite32(kControl, 0x32);
  mmioWrite32(kFlags, kFlag);
  EXPECT_EQ(mmioRead32(kReply), kBlock & 0x1FFFFFFF);
  mmioWrite32(kControl, 0x34);
  mmioWrite32(kFlags, kFlag);
  EXPECT_EQ(mmioRead32(kReply), (kBlock + 0x40) & 0x1FFFFFFF);
  EXPECT_EQ(int32_t(wordAt(kBlock + 4)), 1);
  EXPECT_EQ(int32_t(wordAt(kBlock + 0x44)), 2);
}

TEST_F(IpcTest, DescriptorsCountUpFromOneAndAreNeverReused) {
  EXPECT_EQ(openPath("/dev/es"), 1);
  EXPECT_EQ(openPath("/dev/nothing"), -6);  // uses no number
  EXPECT_EQ(openPath("/dev/es"), 2);
  EXPECT_EQ(close(1), 0);
  EXPECT_EQ(openPath("/dev/es"), 3);
  EXPECT_EQ(deviceTable.size(), 2u);

  harness::clearLoggedText();
  EXPECT_EQ(close(1), -4);
  buildRequest(kBlock, 3, 0, {0, 0});
  EXPECT_EQ(transact(kBlock), -4);
  buildRequest(kBlock, 9, 77, {});
  EXPECT_EQ(transact(kBlock), -4);
  EXPECT_EQ(harness::loggedText(),
            "[ios] cmd 2 on bad fd 1\n[ios] cmd 3 on bad fd 0\n[ios] cmd 9 on bad fd 77\n");
}

TEST_F(IpcTest, CommandsReachTheDeviceWithTheirArguments) {
  ASSERT_EQ(openRecorder(), 1);
  buildRequest(kBlock, 3, 1, {0x80200000, 0x40});
  EXPECT_EQ(transact(kBlock), 0x40);
  // The ioctl is given the request in the 0x80000000 view, even when sent
  // with that bit already set.
  buildRequest(kBlock, 6, 1, {0x12, 0x80300000, 4, 0x80300100, 8});
  mmioWrite32(kMask, kFlag);
  mmioWrite32(kMessage, kBlock);
  mmioWrite32(kControl, 0x31);
  mmioWrite32(kControl, 0x32);
  mmioWrite32(kFlags, kFlag);
  EXPECT_EQ(mmioRead32(kReply), kBlock & 0x1FFFFFFF);
  mmioWrite32(kControl, 0x34);
  mmioWrite32(kFlags, kFlag);
  EXPECT_EQ(int32_t(wordAt(kBlock + 4)), 3);

  harness::clearLoggedText();
  buildRequest(kBlock, 12, 1, {});
  EXPECT_EQ(transact(kBlock), -4);
  EXPECT_EQ(harness::loggedText(), "[ios] unknown command 12\n");
  EXPECT_EQ(close(1), 7);
  const std::vector<std::string> expected = {"read 2149580800 64", "ioctl 80100000 12 80300000 4 80300100 8", "close"};
  EXPECT_EQ(Recorder::calls, expected);
}

TEST_F(IpcTest, HeldRequestsAreAnsweredLaterAtAPoll) {
  ASSERT_EQ(openRecorder(), 1);
  Recorder::hold = true;
  buildRequest(kBlock, 6, 1, {1, 0, 0, 0, 0});
  mmioWrite32(kMask, kFlag);
  mmioWrite32(kMessage, kBlock & 0x1FFFFFFF);
  mmioWrite32(kControl, 0x31);
  mmioWrite32(kControl, 0x32);
  mmioWrite32(kFlags, kFlag);
  EXPECT_EQ(mmioRead32(kControl) & 0x04, 0u);  // nothing to deliver
  EXPECT_EQ(wordAt(kBlock), 6u);

  std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);
  ipcReplyAndPoll(kBlock, 5);
  EXPECT_EQ(pollRequestCounts[kPollIosReply], 1);
  advanceIpc(0);
  EXPECT_EQ(mmioRead32(kReply), kBlock & 0x1FFFFFFF);
  EXPECT_EQ(wordAt(kBlock + 4), 5u);
  EXPECT_EQ(wordAt(kBlock + 8), 6u);
}

TEST_F(IpcTest, OpenPathsAreReadUpToSixtyFourBytes) {
  const std::string longPath = "/" + std::string(69, 'p');
  EXPECT_EQ(openPath(longPath), -106);
  EXPECT_EQ(harness::loggedText(), "[ios] open(\"" + longPath.substr(0, 64) + "\", 0) -> -106\n");
}

TEST_F(IpcTest, RegisterFileKeepsItsWords) {
  mmioWrite32(0xCD000008, 0x12345678);
  EXPECT_EQ(mmioRead32(0xCD000008), 0u);
  mmioWrite32(0xCD0000C8, 0x11);
  EXPECT_EQ(mmioRead32(0xCD0000C8), 0u);
  mmioWrite32(0xCD8000C0, 0xABCD);  // the second window is the same file
  EXPECT_EQ(mmioRead32(0xCD0000C0), 0xABCDu);
  mmioWrite32(kControl, 0xFFFFFFC8);
  EXPECT_EQ(mmioRead32(kControl), 0x08u);

  harness::clearLoggedText();
  mmioWrite32(0xCD001000, 5);
  EXPECT_EQ(mmioRead32(0xCD001000), 0u);
  EXPECT_EQ(harness::loggedText(),
            "[mmio] tessaline W cd001000 <- 00000005 (lr=00000000)\n"
            "[mmio] tessaline R cd001000 -> 00000000 (lr=00000000)\n");

  resetIpc();
  EXPECT_EQ(mmioRead32(0xCD0000C0), 0u);
  EXPECT_EQ(mmioRead32(kControl), 0x08u);
}

TEST_F(IpcTest, ControlWritesThatClearAnEnabledIndicationRaiseTheFlag) {
  for (uint32_t control : {0x22u, 0x14u}) {
    SCOPED_TRACE(control);
    mmioWrite32(kFlags, kFlag);
    mmioWrite32(kControl, control);
    EXPECT_EQ(mmioRead32(kFlags), kFlag);
  }
  // The mask write alone does not process requests.
  mmioWrite32(kControl, 0);
  mmioWrite32(kFlags, kFlag);
  harness::writeString(kText, "/dev/fs");
  buildRequest(kBlock, 1, 0, {kText, 0});
  mmioWrite32(kMessage, kBlock & 0x1FFFFFFF);
  mmioWrite32(kFlags, 0);  // nothing cleared
  mmioWrite32(kControl, 0x01);
  EXPECT_EQ(wordAt(kBlock), 8u);
  EXPECT_EQ(piCause & kPiCauseMailbox, 0u);  // masked
  mmioWrite32(kMask, kFlag);
  EXPECT_EQ(piCause & kPiCauseMailbox, 0u);  // no enable, no flag
}

TEST_F(IpcTest, VectorEntriesMapTheirAddresses) {
  memWrite32(kVectors, 0x00200000);
  memWrite32(kVectors + 4, 0x20);
  memWrite32(kVectors + 8, 0);
  memWrite32(kVectors + 12, 4);
  IoctlvEntry e = readIoctlvVector(kVectors & 0x1FFFFFFF, 0);
  EXPECT_EQ(e.rawAddress, 0x00200000u);
  EXPECT_EQ(e.address, 0x80200000u);
  EXPECT_EQ(e.length, 0x20u);
  e = readIoctlvVector(kVectors, 1);
  EXPECT_EQ(e.rawAddress, 0u);
  EXPECT_EQ(e.address, 0u);
  EXPECT_EQ(e.length, 4u);
}

}  // namespace

namespace {

using namespace ios_test;

class IpcBadAddressTest : public IosTest {};

// Request blocks and vectors outside guest memory are never touched.
TEST_F(IpcBadAddressTest, BlocksOutsideMemoryAreDropped) {
  mmioWrite32(kMask, kFlag);
  mmioWrite32(kMessage, 0x05000000);
  mmioWrite32(kControl, 0x31);
  mmioWrite32(kControl, 0x32);
  mmioWrite32(kFlags, kFlag);
  EXPECT_EQ(mmioRead32(kControl) & 0x04, 0u);
  EXPECT_EQ(harness::loggedText(), "[ios] request block 05000000 outside memory\n");

  const IoctlvEntry e = readIoctlvVector(0x817FFFFC, 0);
  EXPECT_EQ(e.address, 0u);
  EXPECT_EQ(e.length, 0u);
}

}  // namespace
