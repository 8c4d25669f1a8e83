// The remote's L2CAP channels, service discovery and HID channels.
#include <gtest/gtest.h>

#include "tests/input/bt_fixture.h"

namespace {

using namespace bt_test;
using harness::loggedText;

class L2capTest : public BtTest {
 protected:
  void SetUp() override {
    BtTest::SetUp();
    connect();
  }
};

TEST_F(L2capTest, TheRemoteOpensControlThenInterruptAfterTheHostAnswers) {
  advance(100);
  uint16_t cid = 0;
  EXPECT_EQ(readL2cap(&cid), (Bytes{0x02, 0x80, 0x04, 0x00, 0x11, 0x00, 0x40, 0x00}));
  EXPECT_EQ(cid, 0x0001);
  advance(100);
  EXPECT_TRUE(btController().aclToHostQueue.empty()) << "the interrupt channel waits for the answer";

  sendSignal(0x03, 0x80, {0x60, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(readL2cap(), (Bytes{0x04, 0x81, 0x08, 0x00, 0x60, 0x00, 0x00, 0x00, 0x01, 0x02, 0xB9, 0x00}));
  EXPECT_TRUE(btController().channels[0].configRequestSent);
  advance(100);
  EXPECT_EQ(readL2cap(), (Bytes{0x02, 0x82, 0x04, 0x00, 0x13, 0x00, 0x41, 0x00}));
  EXPECT_FALSE(btController().remoteOpensChannels);
}

TEST_F(L2capTest, HostChannelsAreAcceptedOrRefused) {
  sendSignal(0x02, 0x05, {0x01, 0x00, 0x70, 0x00});
  EXPECT_EQ(readL2cap(), (Bytes{0x03, 0x05, 0x08, 0x00, 0x40, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(readL2cap(), (Bytes{0x04, 0x80, 0x08, 0x00, 0x70, 0x00, 0x00, 0x00, 0x01, 0x02, 0xB9, 0x00}));

  sendSignal(0x02, 0x06, {0x11, 0x00, 0x71, 0x00});
  readL2cap();
  readL2cap();
  sendSignal(0x02, 0x07, {0x11, 0x00, 0x72, 0x00});
  EXPECT_EQ(readL2cap(), (Bytes{0x03, 0x07, 0x08, 0x00, 0x00, 0x00, 0x72, 0x00, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(btController().channels.size(), 2u);
}

TEST_F(L2capTest, ConfigurationRequestsAreAnsweredWithTheirOptions) {
  sendSignal(0x02, 0x05, {0x01, 0x00, 0x70, 0x00});
  readL2cap();
  readL2cap();
  // MTU 0x02A0 and a flush timeout.
  sendSignal(0x04, 0x09, {0x40, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02, 0x02, 0x02, 0xFF, 0xFF});
  EXPECT_EQ(readL2cap(), (Bytes{0x05, 0x09, 0x0E, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0,
                                0x02, 0x02, 0x02, 0xFF, 0xFF}));
  EXPECT_EQ(btController().channels[0].remoteMtu, 0x02A0);
  EXPECT_TRUE(btController().channels[0].hostConfigAnswered);
  // For no channel, and with an option whose length runs past the data.
  sendSignal(0x04, 0x0A, {0x55, 0x00, 0x00, 0x00, 0x81, 0x02, 0x30});
  EXPECT_EQ(readL2cap(), (Bytes{0x05, 0x0A, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x02, 0x30}));
}

TEST_F(L2capTest, SeveralCommandsInOnePayloadAreAnsweredInOrder) {
  sendL2cap(0x0001, {0x08, 0x21, 0x02, 0x00, 0xAB, 0xCD, 0x0A, 0x22, 0x02, 0x00, 0x02, 0x00, 0x01, 0x23, 0x02, 0x00,
                     0x00, 0x00, 0x0A, 0x24, 0x10, 0x00, 0x02});
  EXPECT_EQ(readL2cap(), (Bytes{0x09, 0x21, 0x02, 0x00, 0xAB, 0xCD}));
  EXPECT_EQ(readL2cap(), (Bytes{0x0B, 0x22, 0x04, 0x00, 0x02, 0x00, 0x01, 0x00}));
  EXPECT_TRUE(btController().aclToHostQueue.empty()) << "the cut-off last command is not handled";
  EXPECT_NE(loggedText().find("[bt] unhandled L2CAP signal 01\n"), std::string::npos);
}

TEST_F(L2capTest, RefusedAndUnknownResponses) {
  advance(100);
  readL2cap();
  sendSignal(0x03, 0x80, {0x00, 0x00, 0x40, 0x00, 0x04, 0x00, 0x00, 0x00});
  EXPECT_NE(loggedText().find("[bt] L2CAP connect for psm 11 refused (4)\n"), std::string::npos);
  sendSignal(0x03, 0x80, {0x60, 0x00, 0x40, 0x00, 0x01, 0x00, 0x01, 0x00});
  sendSignal(0x03, 0x80, {0x60, 0x00, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00});
  sendSignal(0x05, 0x80, {0x77, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(btController().channels[0].remoteCid, 0);
  EXPECT_TRUE(btController().aclToHostQueue.empty());
  advance(100);
  EXPECT_TRUE(btController().aclToHostQueue.empty()) << "no interrupt channel without a control channel";
}

TEST_F(L2capTest, DisconnectionRemovesTheChannel) {
  openHidChannels();
  sendSignal(0x06, 0x30, {0x41, 0x00, 0x61, 0x00});
  EXPECT_EQ(readL2cap(), (Bytes{0x07, 0x30, 0x04, 0x00, 0x41, 0x00, 0x61, 0x00}));
  ASSERT_EQ(btController().channels.size(), 1u);
  const uint8_t report[] = {0x30, 0x00, 0x00};
  sendHidInputReport(report, 3);
  EXPECT_TRUE(btController().aclToHostQueue.empty());
}

TEST_F(L2capTest, SignalIdentifiersSkipZeroWhenTheyWrap) {
  btController().nextSignalId = 0xFF;
  sendSignal(0x02, 0x05, {0x01, 0x00, 0x70, 0x00});
  readL2cap();
  EXPECT_EQ(readL2cap()[1], 0xFF);
  sendSignal(0x02, 0x06, {0x05, 0x00, 0x71, 0x00});
  readL2cap();
  EXPECT_EQ(readL2cap()[1], 0x01);
}

// ---------------------------------------------------------------------------
// Service discovery

TEST(RemoteServiceRecord, HasItsFixedSizeAndDescriptor) {
  const BtBytes& record = remoteServiceRecord();
  ASSERT_EQ(record.size(), 463u);
  EXPECT_EQ(record[0], 0x36);
  EXPECT_EQ(record[1] << 8 | record[2], 0x01CC);
  EXPECT_EQ(remoteReportDescriptor().size(), 217u);
  const Bytes head{0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(Bytes(record.begin() + 3, record.begin() + 11), head);
  const Bytes tail{0x09, 0x02, 0x0E, 0x28, 0x00};
  EXPECT_EQ(Bytes(record.end() - 5, record.end()), tail);
}

class SdpTest : public L2capTest {
 protected:
  void SetUp() override {
    L2capTest::SetUp();
    sendSignal(0x02, 0x05, {0x01, 0x00, 0x70, 0x00});
    drain();
  }
  Bytes ask(const Bytes& request) {
    sendL2cap(0x0040, request);
    return readL2cap();
  }
};

struct PieceCase {
  const char* name;
  Bytes request;
  size_t piece;
};

TEST_F(SdpTest, AttributeRequestsGetThePieceTheirContinuationNames) {
  const Bytes base{0x04, 0x00, 0x07, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x02, 0xA0};
  auto with = [&](Bytes tail) {
    Bytes r = base;
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
  };
  const std::vector<PieceCase> cases = {
      {"one attribute, no continuation", with({0x35, 0x03, 0x09, 0x00, 0x00, 0x00}), 0},
      {"continuation 0x0076", with({0x35, 0x03, 0x09, 0x00, 0x00, 0x02, 0x00, 0x76}), 1},
      {"continuation 0x0075", with({0x35, 0x03, 0x09, 0x00, 0x00, 0x02, 0x00, 0x75}), 0},
      {"continuation 0x00EC", with({0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xEC}), 2},
      {"16-bit list length", with({0x36, 0x00, 0x03, 0x09, 0x00, 0x00, 0x02, 0x01, 0x62}), 3},
      {"cut before the list", base, 0},
      {"continuation cut short", with({0x35, 0x03, 0x09, 0x00, 0x00, 0x02, 0x00}), 0},
      {"list header only", with({0x35}), 0},
  };
  const BtBytes& record = remoteServiceRecord();
  const size_t starts[] = {0, 118, 236, 354};
  const size_t counts[] = {118, 118, 118, 109};
  const Bytes continuations[] = {{0x02, 0x00, 0x76}, {0x02, 0x00, 0xEC}, {0x02, 0x01, 0x62}, {0x00}};
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes answer = ask(c.request);
    const size_t p = c.piece;
    Bytes expected{0x05, 0x00, 0x07};
    const size_t parameterLength = 2 + counts[p] + continuations[p].size();
    expected.insert(expected.end(), {uint8_t(parameterLength >> 8), uint8_t(parameterLength),
                                     uint8_t(counts[p] >> 8), uint8_t(counts[p])});
    expected.insert(expected.end(), record.begin() + long(starts[p]), record.begin() + long(starts[p] + counts[p]));
    expected.insert(expected.end(), continuations[p].begin(), continuations[p].end());
    EXPECT_EQ(answer, expected);
  }
}

TEST_F(SdpTest, SearchFindsTheOneRecordAndOtherPdusAreUnhandled) {
  EXPECT_EQ(ask({0x02, 0x12, 0x34, 0x00, 0x08, 0x35, 0x03, 0x19, 0x11, 0x24, 0x00, 0x10, 0x00}),
            (Bytes{0x03, 0x12, 0x34, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(ask({0x06, 0x00, 0x01, 0x00, 0x00}).empty());
  EXPECT_NE(loggedText().find("[bt] unhandled SDP pdu 06\n"), std::string::npos);
  EXPECT_TRUE(ask({0x02, 0x00, 0x01, 0x00}).empty()) << "shorter than 5 bytes";
}

// ---------------------------------------------------------------------------
// HID channels

class HidTest : public L2capTest {
 protected:
  void SetUp() override {
    L2capTest::SetUp();
    openHidChannels();
  }
};

TEST_F(HidTest, SetReportOnTheControlChannelIsAcknowledgedFirst) {
  sendL2cap(0x0040, {0x52, 0x11, 0x12});
  uint16_t cid = 0;
  EXPECT_EQ(readL2cap(&cid), (Bytes{0x00}));
  EXPECT_EQ(cid, 0x0060);
  EXPECT_EQ(readL2cap(&cid), (Bytes{0xA1, 0x22, 0x00, 0x00, 0x11, 0x00}));
  EXPECT_EQ(cid, 0x0061);
  EXPECT_EQ(remoteReportSettings().ledNibble, 1);

  sendL2cap(0x0040, {0x41, 0x20});
  sendL2cap(0x0040, {});
  EXPECT_TRUE(btController().aclToHostQueue.empty());
  EXPECT_NE(loggedText().find("[bt] HID control message 41\n"), std::string::npos);
  EXPECT_NE(loggedText().find("[bt] HID control message 00\n"), std::string::npos);
}

TEST_F(HidTest, OutputReportsOnTheInterruptChannel) {
  sendL2cap(0x0041, {0xA2, 0x12, 0x00, 0x30});
  EXPECT_EQ(remoteReportSettings().reportMode, 0x30);
  EXPECT_EQ(remoteReportSettings().forceReport, 1);
  sendL2cap(0x0041, {0xA1, 0x12, 0x00, 0x31});
  sendL2cap(0x0041, {});
  EXPECT_EQ(remoteReportSettings().reportMode, 0x30);
  EXPECT_TRUE(btController().aclToHostQueue.empty());
}

TEST_F(HidTest, TheBuilderRunsOnlyWhenTheInterruptChannelIsConfiguredBothWays) {
  remoteReportSettings().forceReport = 1;
  btController().channels[1].hostConfigAnswered = false;
  advance(1);
  EXPECT_TRUE(inputReports().empty());
  btController().channels[1].hostConfigAnswered = true;
  advance(1);
  EXPECT_EQ(inputReports(), (std::vector<Bytes>{{0x30, 0x00, 0x00}}));
}

TEST_F(HidTest, TheQueueLimitDropsDataReportsButNeverReadReplies) {
  // The host reads nothing while the remote streams and then reads its
  // whole memory: 368 replies of 16 bytes.
  remoteReportSettings().continuousReporting = 1;
  remoteReportSettings().reportMode = 0x31;
  for (int i = 0; i < 250; ++i) advance(303750);
  EXPECT_EQ(btController().aclToHostQueue.size(), kAclToHostLimit);
  EXPECT_NE(loggedText().find("[bt] ACL queue to the host full; dropping packets\n"), std::string::npos);
  sendL2cap(0x0041, {0xA2, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00});
  const std::vector<Bytes> reports = inputReports();
  std::vector<Bytes> replies;
  for (const Bytes& r : reports)
    if (r[0] == 0x21) replies.push_back(r);
  ASSERT_EQ(replies.size(), 368u);
  EXPECT_EQ(replies.back()[4] << 8 | replies.back()[5], 0x16F0);
  for (const Bytes& r : replies) EXPECT_EQ(r[3], 0xF0);
}

}  // namespace
