// The controller's device object, its HCI commands and the remote's link.
#include <gtest/gtest.h>

#include "tests/input/bt_fixture.h"

namespace {

using namespace bt_test;
using harness::loggedText;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(BtTest, OpensThroughTheMailboxAndKeepsTheLinkAcrossReopening) {
  const int32_t fd = openPath("/dev/usb/oh1/57e/305");
  ASSERT_GT(fd, 0);
  // The link as a session leaves it (the session itself runs beside the
  // mailbox, whose replies it would take).
  btController().linkState = 2;
  btController().channels.push_back(BtChannel{0x0011, 0x0040, 0x0060});
  EXPECT_EQ(close(fd), 0);
  const int32_t again = openPath("/dev/usb/oh1/57e/305");
  ASSERT_GT(again, 0);
  EXPECT_EQ(btController().linkState, 2u);
  EXPECT_EQ(btController().channels.size(), 1u);
}

TEST_F(BtTest, IoctlOnlyLogsAndOtherIoctlvNumbersAreNotServed) {
  bool hold = false;
  EXPECT_EQ(device.ioctl(kCommandBlock, 0x1234, 0, 0, 0, 0, hold), 0);
  EXPECT_FALSE(hold);
  EXPECT_EQ(device.ioctlv(kCommandBlock, 3, 0, 0, kVectorArray, hold), kIosNotServed);
  EXPECT_NE(loggedText().find("[bt] ioctl 1234\n"), std::string::npos);
  EXPECT_NE(loggedText().find("[bt] unhandled ioctlv 3\n"), std::string::npos);
}

struct CommandCase {
  const char* name;
  Bytes command;
  std::vector<Bytes> events;
};

TEST_F(BtTest, CommandsAreAnsweredWithTheirEvents) {
  const Bytes addr = remoteAddress();
  const Bytes other{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const Bytes status = {0x0F, 0x04, 0x00, 0x01};
  const std::vector<CommandCase> cases = {
      {"reset", {0x03, 0x0C, 0x00}, {{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}}},
      {"bd_addr", {0x09, 0x10, 0x00}, {{0x0E, 0x0A, 0x01, 0x09, 0x10, 0x00, 0x0F, 0xFF, 0x79, 0x19, 0x02, 0x11}}},
      {"local version",
       {0x01, 0x10, 0x00},
       {{0x0E, 0x0C, 0x01, 0x01, 0x10, 0x00, 0x03, 0xA7, 0x40, 0x03, 0x0F, 0x00, 0x0E, 0x43}}},
      {"buffer size",
       {0x05, 0x10, 0x00},
       {{0x0E, 0x0B, 0x01, 0x05, 0x10, 0x00, 0x53, 0x01, 0x40, 0x0A, 0x00, 0x00, 0x00}}},
      {"local features",
       {0x03, 0x10, 0x00},
       {{0x0E, 0x0C, 0x01, 0x03, 0x10, 0x00, 0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xF9, 0x00, 0x80}}},
      {"inquiry", {0x01, 0x04, 0x05, 0x33, 0x8B, 0x9E, 0x08, 0x00},
       {cat(status, {0x01, 0x04}), {0x01, 0x01, 0x00}}},
      {"inquiry cancel", {0x02, 0x04, 0x00}, {{0x0E, 0x04, 0x01, 0x02, 0x04, 0x00}}},
      {"vendor", {0x4C, 0xFC, 0x01, 0x00}, {{0x0E, 0x04, 0x01, 0x4C, 0xFC, 0x00}}},
      {"link key reply", cat({0x0B, 0x04, 0x16}, other), {cat({0x0E, 0x0A, 0x01, 0x0B, 0x04, 0x00}, other)}},
      {"link key negative", cat({0x0C, 0x04, 0x06}, addr), {cat({0x0E, 0x0A, 0x01, 0x0C, 0x04, 0x00}, addr)}},
      {"authentication", {0x11, 0x04, 0x02, 0x00, 0x01}, {cat(status, {0x11, 0x04}), {0x06, 0x03, 0x00, 0x00, 0x01}}},
      {"authentication cut short", {0x11, 0x04, 0x02}, {cat(status, {0x11, 0x04}), {0x06, 0x03, 0x00, 0x00, 0x00}}},
      {"remote features",
       {0x1B, 0x04, 0x02, 0x00, 0x01},
       {cat(status, {0x1B, 0x04}), {0x0B, 0x0B, 0x00, 0x00, 0x01, 0xBC, 0x02, 0x04, 0x38, 0x08, 0x00, 0x00, 0x00}}},
      {"remote version",
       {0x1D, 0x04, 0x02, 0x00, 0x01},
       {cat(status, {0x1D, 0x04}), {0x0C, 0x08, 0x00, 0x00, 0x01, 0x02, 0x0F, 0x00, 0x29, 0x02}}},
      {"clock offset",
       {0x1F, 0x04, 0x02, 0x00, 0x01},
       {cat(status, {0x1F, 0x04}), {0x1C, 0x05, 0x00, 0x00, 0x01, 0x18, 0x38}}},
      {"sniff",
       {0x03, 0x08, 0x0A, 0x00, 0x01, 0x20, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00},
       {cat(status, {0x03, 0x08}), {0x14, 0x06, 0x00, 0x00, 0x01, 0x02, 0x20, 0x00}}},
      {"link policy", {0x0D, 0x08, 0x04, 0x00, 0x01, 0x05, 0x00}, {cat(status, {0x0D, 0x08})}},
      {"read stored key",
       cat({0x0D, 0x0C, 0x07}, cat(addr, {0x01})),
       {{}, {0x0E, 0x08, 0x01, 0x0D, 0x0C, 0x00, 0xFF, 0x00, 0x01, 0x00}}},
      {"write stored key", {0x11, 0x0C, 0x01, 0x03}, {{0x0E, 0x05, 0x01, 0x11, 0x0C, 0x00, 0x03}}},
      {"delete stored key", {0x12, 0x0C, 0x07}, {{0x0E, 0x06, 0x01, 0x12, 0x0C, 0x00, 0x00, 0x00}}},
      {"supervision timeout",
       {0x37, 0x0C, 0x04, 0x00, 0x01, 0x80, 0x0C},
       {{0x0E, 0x06, 0x01, 0x37, 0x0C, 0x00, 0x00, 0x01}}},
      {"scan enable", {0x1A, 0x0C, 0x01, 0x00}, {{0x0E, 0x04, 0x01, 0x1A, 0x0C, 0x00}}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command(c.command), int32_t(c.command.size()));
    const std::vector<Bytes> events = readEvents();
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      if (c.events[i].empty()) continue;  // checked below
      EXPECT_EQ(events[i], c.events[i]) << "event " << i;
    }
    if (std::string(c.name) == "read stored key") {
      ASSERT_EQ(events[0].size(), 25u);
      EXPECT_EQ(Bytes(events[0].begin(), events[0].begin() + 9), cat({0x15, 0x17, 0x01}, addr));
    }
  }
}

TEST_F(BtTest, RemoteNameAnswersAnyAddressWithTheRemotesName) {
  command({0x19, 0x04, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x01, 0x00, 0x00, 0x00});
  const std::vector<Bytes> events = readEvents();
  ASSERT_EQ(events.size(), 2u);
  const Bytes& name = events[1];
  ASSERT_EQ(name.size(), 257u);
  EXPECT_EQ(name[0], 0x07);
  EXPECT_EQ(name[1], 255);
  EXPECT_EQ(Bytes(name.begin() + 3, name.begin() + 9), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
  EXPECT_EQ(std::string(name.begin() + 9, name.begin() + 28), "Morvenda ZRM-CNT-01");
  EXPECT_EQ(name[28], 0);
}

TEST_F(BtTest, ShortCommandPacketsAreAnsweredWithTheirLengthOnly) {
  EXPECT_EQ(command({0x03, 0x0C}), 2);
  EXPECT_TRUE(btController().hciEventQueue.empty());
}

TEST_F(BtTest, TheRemoteAsksToConnectAQuarterSecondAfterPageScan) {
  command({0x1A, 0x0C, 0x01, 0x02});
  readEvents();
  const uint64_t since = btController().pageScanSince;
  EXPECT_EQ(since, 1000u);
  advance(15187500);
  EXPECT_TRUE(btController().hciEventQueue.empty());
  advance(1);
  const std::vector<Bytes> events = readEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Bytes{0x04, 0x0A, 0x00, 0x00, 0x79, 0x19, 0x02, 0x11, 0x00, 0x04, 0x48, 0x01}));
  EXPECT_EQ(btController().linkState, 1u);
  EXPECT_NE(loggedText().find("[bt] remote 0 requests connection\n"), std::string::npos);
  advance(15187501);
  EXPECT_TRUE(btController().hciEventQueue.empty()) << "no repeated request";
}

TEST_F(BtTest, PageScanClearedBeforeTheQuarterSecondStopsTheRequest) {
  command({0x1A, 0x0C, 0x01, 0x02});
  advance(1000);
  command({0x1A, 0x0C, 0x01, 0x00});
  readEvents();
  advance(20000000);
  EXPECT_TRUE(btController().hciEventQueue.empty());
  command({0x1A, 0x0C, 0x01, 0x03});
  readEvents();
  advance(1);
  EXPECT_EQ(readEvents().size(), 1u) << "page scan time kept from the first command";
}

TEST_F(BtTest, ResetClearsOnlyTheScanSetting) {
  command({0x1A, 0x0C, 0x01, 0x02});
  fakeTicks += 5000;
  command({0x03, 0x0C, 0x00});
  EXPECT_EQ(btController().scanEnable, 0);
  command({0x1A, 0x0C, 0x01, 0x03});
  EXPECT_EQ(btController().pageScanSince, 1000u);
  EXPECT_EQ(btController().scanEnable, 3);
}

struct AcceptCase {
  const char* name;
  Bytes address;
  uint8_t role;
  std::vector<Bytes> events;
  uint32_t linkState;
};

TEST_F(BtTest, AcceptConnectionRequest) {
  const Bytes status{0x0F, 0x04, 0x00, 0x01, 0x09, 0x04};
  const Bytes roleChange{0x12, 0x08, 0x00, 0x00, 0x00, 0x79, 0x19, 0x02, 0x11, 0x00};
  const Bytes complete{0x03, 0x0B, 0x00, 0x00, 0x01, 0x00, 0x00, 0x79, 0x19, 0x02, 0x11, 0x01, 0x00};
  const std::vector<AcceptCase> cases = {
      {"master role", remoteAddress(), 0x00, {status, roleChange, complete}, 2},
      {"slave role", remoteAddress(), 0x01, {status, complete}, 2},
      {"other address", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x00, {status}, 1},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetBtController();
    btController().linkState = 1;
    command(cat(cat({0x09, 0x04, 0x07}, c.address), {c.role}));
    EXPECT_EQ(readEvents(), c.events);
    EXPECT_EQ(btController().linkState, c.linkState);
    EXPECT_EQ(btController().remoteOpensChannels, c.linkState == 2);
  }
}

TEST_F(BtTest, CreateConnectionConnectsWithoutChannelsOfTheRemotesOwn) {
  command(cat(cat({0x05, 0x04, 0x0D}, remoteAddress()), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x00}));
  const std::vector<Bytes> events = readEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1][0], 0x03);
  EXPECT_EQ(btController().linkState, 2u);
  advance(100);
  EXPECT_TRUE(btController().channels.empty());
  EXPECT_TRUE(btController().aclToHostQueue.empty());
}

TEST_F(BtTest, DisconnectEmptiesTheLinkAndTheRemoteAsksAgain) {
  connect();
  advance(100);
  ASSERT_FALSE(btController().channels.empty());
  command({0x06, 0x04, 0x03, 0x00, 0x01, 0x13});
  const std::vector<Bytes> events = readEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (Bytes{0x05, 0x04, 0x00, 0x00, 0x01, 0x13}));
  EXPECT_EQ(btController().linkState, 0u);
  EXPECT_TRUE(btController().channels.empty());
  EXPECT_NE(loggedText().find("[bt] host disconnected remote (reason 13)\n"), std::string::npos);
  advance(1);
  EXPECT_EQ(readEvents().at(0)[0], 0x04);
}

TEST_F(BtTest, RejectConnectionRequestCompletesWithAnError) {
  btController().linkState = 1;
  command(cat(cat({0x0A, 0x04, 0x07}, remoteAddress()), {0x0F}));
  const std::vector<Bytes> events = readEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (Bytes{0x03, 0x0B, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x79, 0x19, 0x02, 0x11, 0x01, 0x00}));
  EXPECT_EQ(btController().linkState, 0u);
}

// ---------------------------------------------------------------------------
// Waiting reads

TEST_F(BtTest, AReadIsAnsweredAtOnceWhenAnEventWaits) {
  command({0x03, 0x0C, 0x00});
  bool hold = false;
  transfer(kEventBlock, 0x81, kEventBuffer, 64, hold);
  EXPECT_TRUE(hold);
  ASSERT_TRUE(answered(kEventBlock));
  EXPECT_EQ(resultOf(kEventBlock), 6);
}

TEST_F(BtTest, APendingReadTakesTheEventOfTheNextCommand) {
  bool hold = false;
  transfer(kEventBlock, 0x81, kEventBuffer, 64, hold);
  EXPECT_FALSE(answered(kEventBlock));
  command({0x11, 0x04, 0x02, 0x00, 0x01});
  ASSERT_TRUE(answered(kEventBlock));
  EXPECT_EQ(harness::readBytes(kEventBuffer, 6), (Bytes{0x0F, 0x04, 0x00, 0x01, 0x11, 0x04}));
  EXPECT_EQ(readEvent(), (Bytes{0x06, 0x03, 0x00, 0x00, 0x01}));
}

TEST_F(BtTest, ASmallBufferGetsTheFirstBytesAndTheRestIsLost) {
  command({0x1D, 0x04, 0x02, 0x00, 0x01});
  readEvent();
  const Bytes cut = readEvent(10);  // the 10-byte version event, 12 with header
  EXPECT_EQ(cut.size(), 10u);
  EXPECT_TRUE(btController().hciEventQueue.empty());
}

TEST_F(BtTest, EventsGoBeforeAclData) {
  connect();
  advance(100);  // queues the remote's Connection Request on the ACL queue
  command({0x03, 0x0C, 0x00});
  command({0x03, 0x0C, 0x00});
  ASSERT_EQ(btController().hciEventQueue.size(), 2u);
  ASSERT_EQ(btController().aclToHostQueue.size(), 1u);
  bool hold = false;
  transfer(kAclBlock, 0x82, kAclBuffer, 400, hold);
  EXPECT_FALSE(answered(kAclBlock));
  transfer(kEventBlock, 0x81, kEventBuffer, 64, hold);
  EXPECT_TRUE(answered(kEventBlock));
  EXPECT_FALSE(answered(kAclBlock)) << "one event still waits";
  transfer(kEventBlock, 0x81, kEventBuffer, 64, hold);
  EXPECT_TRUE(answered(kEventBlock));
  EXPECT_TRUE(answered(kAclBlock)) << "the event queue is empty now";
}

TEST_F(BtTest, ASecondReadOnAnEndpointAnswersTheFirstEmpty) {
  bool hold = false;
  transfer(kEventBlock, 0x81, kEventBuffer, 64, hold);
  transfer(kAclBlock, 0x81, kAclBuffer, 64, hold);
  ASSERT_TRUE(answered(kEventBlock));
  EXPECT_EQ(resultOf(kEventBlock), 0);
  EXPECT_FALSE(answered(kAclBlock));
  command({0x03, 0x0C, 0x00});
  EXPECT_TRUE(answered(kAclBlock));
  EXPECT_NE(loggedText().find("[bt] second read on endpoint 81"), std::string::npos);
}

// ---------------------------------------------------------------------------
// ACL data from the host

TEST_F(BtTest, AclPacketsCountForTheCompletedPacketsEvent) {
  btController().linkState = 1;
  EXPECT_EQ(sendSignal(0x08, 0x01, {}), 12);
  advance(1);
  EXPECT_TRUE(btController().hciEventQueue.empty()) << "ignored while the link is requested";

  btController().linkState = 2;
  sendSignal(0x08, 0x01, {});
  Bytes flagged{0x00, 0x21, 0x08, 0x00, 0x04, 0x00, 0x01, 0x00, 0x08, 0x02, 0x00, 0x00};
  sendAcl(flagged);
  sendAcl({0x01, 0x21, 0x08, 0x00, 0x04, 0x00, 0x01, 0x00, 0x08, 0x03, 0x00, 0x00});  // other handle
  advance(1);
  const std::vector<Bytes> events = readEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Bytes{0x13, 0x05, 0x01, 0x00, 0x01, 0x02, 0x00}));
}

TEST_F(BtTest, TruncatedAndShortAclPacketsAreReadOnlyAsFarAsTheyGo) {
  btController().linkState = 2;
  // Lengths that promise more than the buffer holds, and packets cut inside
  // their headers: counted, never read past their end.
  const std::vector<Bytes> packets = {
      {0x00, 0x21},
      {0x00, 0x21, 0x03, 0x00},
      {0x00, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x08},
      {0x00, 0x21, 0xFF, 0x00, 0xF0, 0x00, 0x01, 0x00, 0x08, 0x01, 0xF0, 0x00, 0xAA},
      {0x00, 0x21, 0xFF, 0x00, 0xF0, 0x00, 0x40, 0x00, 0x02},
  };
  for (const Bytes& p : packets) sendAcl(p);
  EXPECT_EQ(btController().completedAclPackets, packets.size());
  EXPECT_TRUE(btController().aclToHostQueue.empty());
  EXPECT_NE(loggedText().find("[bt] data for unknown cid 0040\n"), std::string::npos);
}

}  // namespace
