// The USB Bluetooth controller "/dev/usb/oh1/57e/305" with the one motion
// remote in range: the device object, the controller state, the HCI command
// handling, the remote's link and L2CAP channels, service discovery and the
// HID channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "hw/ios_device.h"

using BtBytes = std::vector<uint8_t>;

// A host read waiting on an endpoint; request 0 = none.
struct PendingRead {
  uint32_t request = 0;
  uint32_t buffer = 0;
  uint32_t capacity = 0;
};

struct BtChannel {
  uint16_t psm = 0;
  uint16_t localCid = 0;
  uint16_t remoteCid = 0;
  uint16_t remoteMtu = 672;
  bool configRequestSent = false;
  bool configAccepted = false;
  bool hostConfigAnswered = false;
};

inline constexpr size_t kAclToHostLimit = 200;

struct BtController {
  std::deque<BtBytes> hciEventQueue;
  std::deque<BtBytes> aclToHostQueue;
  PendingRead pendingEventRead;
  PendingRead pendingAclRead;
  uint32_t linkState = 0;  // 0 idle, 1 connection requested, 2 connected
  uint16_t remoteConnectionHandle = 0x0100;
  bool remoteOpensChannels = false;
  uint32_t completedAclPackets = 0;
  std::vector<BtChannel> channels;
  uint16_t nextLocalCid = 0x0040;
  uint8_t nextSignalId = 0x80;
  uint8_t scanEnable = 0;
  uint64_t pageScanSince = 0;
  uint32_t droppedAclPackets = 0;  // dropped since the queue was last full
};

// The one controller of the run.
BtController& btController();
// Tests: the controller as at program start.
void resetBtController();

class BtDevice : public IosDevice {
 public:
  int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                uint32_t outputLength, bool& holdReply) override;
  int32_t ioctlv(uint32_t request, uint32_t number, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors,
                 bool& holdReply) override;
};

std::unique_ptr<IosDevice> createBtDevice();

// The controller's periodic step (run by the mailbox before each request).
void advanceBtDevice();
// Answers waiting reads from the queues.
void completePendingReads();

// Event building: code and a zero length byte; queueHciEvent sets the length.
void beginHciEvent(BtBytes& buffer, uint8_t code);
void appendU16(BtBytes& buffer, uint16_t value);
void queueHciEvent(BtBytes& event);

// Frames an L2CAP payload for a channel and queues it for the bulk-in
// endpoint. Answers the host waits for (replies to its requests of the
// remote) pass the queue limit; everything else is dropped at the limit.
void queueAclPacket(uint16_t cid, const BtBytes& payload, bool exemptFromLimit = false);

// HCI commands (packet of at least 3 bytes; parameters past the end read 0).
void handleHciCommand(const uint8_t* packet, size_t size);
void sendCommandComplete(uint16_t opcode, const BtBytes& returnParameters);
void sendCommandCompleteOk(uint16_t opcode);
void sendCommandStatus(uint16_t opcode);

// ACL data from the host (bulk-out), `size` the bytes really present.
void handleAclFromHost(const uint8_t* packet, size_t size);

// The remote's link and L2CAP channels.
bool isRemoteAddress(const uint8_t* bytes);
void appendRemoteAddress(BtBytes& buffer);
void sendConnectionComplete();
void openRemoteChannel(uint16_t psm);
void sendConfigRequest(BtChannel& channel);
void sendL2capSignal(uint8_t code, uint8_t identifier, const BtBytes& data);
void handleL2capSignalling(const uint8_t* payload, size_t size);

// Service discovery and the HID channels.
const BtBytes& remoteServiceRecord();
const BtBytes& remoteReportDescriptor();
void handleSdpData(const BtChannel& channel, const uint8_t* payload, size_t size);
void handleHidControlData(const BtChannel& channel, const uint8_t* payload, size_t size);
void handleHidInterruptData(const uint8_t* payload, size_t size);
void sendHidInputReport(const uint8_t* bytes, uint32_t length);
