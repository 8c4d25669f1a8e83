// Tests of the Bluetooth controller: the real mailbox and device table, a
// guest clock that moves only when the test moves it, and the host's side of
// the traffic (commands, reads, ACL data) built in guest memory the way the
// guest's Bluetooth stack builds it. Every packet can be recorded for a
// capture file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "input/bt_device.h"
#include "input/host_input.h"
#include "input/host_window.h"
#include "input/input_script.h"
#include "input/remote_reports.h"
#include "platform/clock.h"
#include "runtime/timebase.h"
#include "tests/hw/ios_fixture.h"

namespace bt_test {

using Bytes = std::vector<uint8_t>;

inline uint64_t fakeTicks = 0;
inline uint64_t readFakeTicks() { return fakeTicks; }

inline constexpr uint32_t kSetup = 0x80106000;
inline constexpr uint32_t kEndpoint = 0x80106100;
inline constexpr uint32_t kLength = 0x80106200;
inline constexpr uint32_t kData = 0x80107000;
inline constexpr uint32_t kEventBlock = 0x80108000;
inline constexpr uint32_t kEventBuffer = 0x80108100;
inline constexpr uint32_t kAclBlock = 0x80109000;
inline constexpr uint32_t kAclBuffer = 0x80109100;
inline constexpr uint32_t kCommandBlock = 0x8010A000;
inline constexpr uint32_t kVectorArray = 0x8010B000;
inline constexpr uint32_t kReadVectors = 0x8010C000;

// One packet as it crossed the USB link: H4 type (1 command, 2 ACL, 4 event)
// and direction (true: controller to host).
struct Captured {
  uint8_t type;
  bool toHost;
  Bytes bytes;
};

inline uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

class BtTest : public ios_test::IosTest {
 protected:
  BtDevice device;
  std::vector<Captured> capture;

  void SetUp() override {
    IosTest::SetUp();
    platform::setClockSource({readFakeTicks, kTimeBaseRate});
    fakeTicks = 0;
    initGuestClock();
    fakeTicks = 1000;
    resetBtController();
    resetRemoteReports();
    resetHostInput(true);
    resetHostWindowState();
    installBtDeviceFactory(createBtDevice);
    installBtDeviceStep(advanceBtDevice);
  }
  void TearDown() override {
    installBtDeviceFactory(nullptr);
    installBtDeviceStep(nullptr);
    resetBtController();
    platform::setClockSource(platform::monotonicClock());
    IosTest::TearDown();
  }

  static bool answered(uint32_t block) { return memRead32(block) == 8; }
  static int32_t resultOf(uint32_t block) { return int32_t(memRead32(block + 4)); }

  static void prepareBlock(uint32_t block) {
    memWrite32(block, 7);
    memWrite32(block + 4, 0xDEADBEEF);
  }

  // A USB control message carrying an HCI command; returns the result.
  int32_t command(const Bytes& packet) {
    capture.push_back({1, false, packet});
    harness::writeBytes(kData, packet);
    memWrite32(kVectorArray + 0, kSetup);
    memWrite32(kVectorArray + 4, 8);
    memWrite32(kVectorArray + 8, kData);
    memWrite32(kVectorArray + 12, uint32_t(packet.size()));
    prepareBlock(kCommandBlock);
    bool hold = false;
    const int32_t result = device.ioctlv(kCommandBlock, 0, 1, 0, kVectorArray, hold);
    EXPECT_FALSE(hold);
    return result;
  }

  // A bulk or interrupt transfer: vectors endpoint, length, data.
  int32_t transfer(uint32_t block, uint8_t endpoint, uint32_t buffer, uint32_t capacity, bool& hold,
                   uint32_t vectors = kReadVectors) {
    harness::writeBytes(kEndpoint, {endpoint});
    harness::writeBytes(kLength, {uint8_t(capacity >> 8), uint8_t(capacity)});
    memWrite32(vectors + 0, kEndpoint);
    memWrite32(vectors + 4, 1);
    memWrite32(vectors + 8, kLength);
    memWrite32(vectors + 12, 2);
    memWrite32(vectors + 16, buffer);
    memWrite32(vectors + 20, capacity);
    prepareBlock(block);
    hold = false;
    return device.ioctlv(block, 1, 2, 1, vectors, hold);
  }

  // Host ACL data on the bulk-out endpoint.
  int32_t sendAcl(const Bytes& packet) {
    capture.push_back({2, false, packet});
    harness::writeBytes(kData, packet);
    bool hold = false;
    const int32_t result = transfer(kCommandBlock, 0x02, kData, uint32_t(packet.size()), hold, kVectorArray);
    EXPECT_FALSE(hold);
    return result;
  }
  // An L2CAP frame from the host on the remote's link.
  int32_t sendL2cap(uint16_t cid, const Bytes& payload) {
    const uint16_t frame = uint16_t(payload.size() + 4);
    const uint8_t header[8] = {0x00, 0x21, uint8_t(frame), uint8_t(frame >> 8), uint8_t(payload.size()),
                               uint8_t(payload.size() >> 8), uint8_t(cid), uint8_t(cid >> 8)};
    Bytes p(8 + payload.size());
    std::copy(header, header + 8, p.begin());
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    return sendAcl(p);
  }
  int32_t sendSignal(uint8_t code, uint8_t id, const Bytes& data) {
    Bytes p(4 + data.size());
    p[0] = code;
    p[1] = id;
    p[2] = uint8_t(data.size());
    p[3] = uint8_t(data.size() >> 8);
    std::copy(data.begin(), data.end(), p.begin() + 4);
    return sendL2cap(0x0001, p);
  }

  // An interrupt-in read; returns the event, or nothing when none waits
  // (the read then stays pending).
  Bytes readEvent(uint32_t capacity = 260) {
    bool hold = false;
    transfer(kEventBlock, 0x81, kEventBuffer, capacity, hold);
    EXPECT_TRUE(hold);
    if (!answered(kEventBlock)) return {};
    Bytes event = harness::readBytes(kEventBuffer, size_t(resultOf(kEventBlock)));
    capture.push_back({4, true, event});
    return event;
  }
  Bytes readAcl(uint32_t capacity = 400) {
    bool hold = false;
    transfer(kAclBlock, 0x82, kAclBuffer, capacity, hold);
    EXPECT_TRUE(hold);
    if (!answered(kAclBlock)) return {};
    Bytes packet = harness::readBytes(kAclBuffer, size_t(resultOf(kAclBlock)));
    capture.push_back({2, true, packet});
    return packet;
  }
  // Every waiting event, in order (reads until none is left).
  std::vector<Bytes> readEvents() {
    std::vector<Bytes> events;
    while (!btController().hciEventQueue.empty()) events.push_back(readEvent());
    return events;
  }
  // The L2CAP payload of the next ACL packet (after the events are read).
  Bytes readL2cap(uint16_t* cid = nullptr) {
    readEvents();
    Bytes p = readAcl();
    if (p.size() < 8) return {};
    if (cid != nullptr) *cid = le16(p, 6);
    return Bytes(p.begin() + 8, p.end());
  }
  void clearPendingReads() {
    if (btController().pendingEventRead.request != 0) {
      btController().pendingEventRead = {};
    }
    if (btController().pendingAclRead.request != 0) btController().pendingAclRead = {};
  }

  void advance(uint64_t ticks) {
    fakeTicks += ticks;
    advanceBtDevice();
  }

  static Bytes remoteAddress() { return {0x00, 0x00, 0x79, 0x19, 0x02, 0x11}; }

  // Page scan, the quarter second, the request and its acceptance.
  void connect(uint8_t role = 0x00) {
    command({0x1A, 0x0C, 0x01, 0x02});
    advance(15187501);
    Bytes accept{0x09, 0x04, 0x07};
    for (uint8_t b : remoteAddress()) accept.push_back(b);
    accept.push_back(role);
    command(accept);
    readEvents();
  }

  // The remote's two HID channels, answered and configured by the host
  // (host CIDs 0x0060 control and 0x0061 interrupt).
  void openHidChannels() {
    advance(100);
    readL2cap();  // Connection Request psm 0x11
    sendSignal(0x03, 0x80, {0x60, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00});
    sendSignal(0x04, 0x01, {0x40, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02});
    sendSignal(0x05, 0x81, {0x40, 0x00, 0x00, 0x00, 0x00, 0x00});
    advance(100);
    sendSignal(0x03, 0x82, {0x61, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00});
    sendSignal(0x04, 0x02, {0x41, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02});
    sendSignal(0x05, 0x83, {0x41, 0x00, 0x00, 0x00, 0x00, 0x00});
    drain();
  }

  // Reads every waiting event and ACL packet.
  void drain() {
    while (!btController().hciEventQueue.empty() || !btController().aclToHostQueue.empty()) {
      readEvents();
      if (!btController().aclToHostQueue.empty()) readAcl();
    }
  }

  // The input reports sent to the host since the last drain, without the
  // 0xA1 header (the ACL packets are consumed).
  std::vector<Bytes> inputReports() {
    std::vector<Bytes> reports;
    readEvents();
    while (!btController().aclToHostQueue.empty()) {
      Bytes p = readAcl();
      if (p.size() > 9 && p[8] == 0xA1) reports.emplace_back(p.begin() + 9, p.end());
      readEvents();
    }
    return reports;
  }
};

}  // namespace bt_test
