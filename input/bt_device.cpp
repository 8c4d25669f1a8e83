#include "input/bt_device.h"

#include <algorithm>
#include <cstring>

#include "hw/ipc.h"
#include "input/remote_reports.h"
#include "runtime/log.h"
#include "runtime/timebase.h"

namespace {

BtController controller;

// A quarter second of the 60.75 MHz time base.
constexpr uint64_t kConnectDelay = 15187500;

constexpr uint16_t kSignalCid = 0x0001;
constexpr uint16_t kPsmSdp = 0x0001;
constexpr uint16_t kPsmHidControl = 0x0011;
constexpr uint16_t kPsmHidInterrupt = 0x0013;

// Reads of packets never go past their real end: missing bytes read as 0.
struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t u8(size_t i) const { return i < size ? data[i] : 0; }
  uint16_t u16(size_t i) const { return uint16_t(u8(i) | u8(i + 1) << 8); }
};

void deliver(PendingRead& read, std::deque<BtBytes>& queue) {
  const BtBytes& packet = queue.front();
  const uint32_t n = uint32_t(std::min<size_t>(packet.size(), read.capacity));
  uint32_t copied = 0;
  if (uint8_t* target = guestBuffer(read.buffer, n); target != nullptr && n != 0) {
    std::memcpy(target, packet.data(), n);
    copied = n;
  }
  const uint32_t request = read.request;
  read = PendingRead{};
  queue.pop_front();
  ipcReplyAndPoll(request, int32_t(copied));
}

// A new read on an endpoint whose slot is taken: the earlier read is
// answered as an empty transfer, so that no request stays unanswered.
void storeRead(PendingRead& slot, uint8_t endpoint, uint32_t request, const IoctlvEntry& data) {
  if (slot.request != 0) {
    printLog("[bt] second read on endpoint %02x; the earlier one is answered empty\n", endpoint);
    ipcReplyAndPoll(slot.request, 0);
  }
  slot.request = request;
  slot.buffer = data.address;
  slot.capacity = data.length;
}

uint8_t takeSignalId() {
  const uint8_t id = controller.nextSignalId;
  ++controller.nextSignalId;
  if (controller.nextSignalId == 0) controller.nextSignalId = 1;  // 0 is not a valid identifier
  return id;
}

BtChannel* channelByPsm(uint16_t psm) {
  for (BtChannel& c : controller.channels)
    if (c.psm == psm) return &c;
  return nullptr;
}

BtChannel* channelByLocalCid(uint16_t cid) {
  for (BtChannel& c : controller.channels)
    if (c.localCid == cid) return &c;
  return nullptr;
}

void appendAddressParameter(BtBytes& event, const Reader& params) {
  for (size_t i = 0; i < 6; ++i) event.push_back(params.u8(i));
}

void appendHandleParameter(BtBytes& event, const Reader& params) {
  event.push_back(params.u8(0));
  event.push_back(params.u8(1));
}

// The remote's identity.
constexpr char kRemoteName[] = "Morvenda ZRM-CNT-01";
constexpr uint8_t kRemoteFeatures[8] = {0xBC, 0x02, 0x04, 0x38, 0x08, 0x00, 0x00, 0x00};
constexpr uint8_t kRemoteAddressHci[6] = {0x00, 0x00, 0x79, 0x19, 0x02, 0x11};

// The controller's identity.
constexpr uint8_t kControllerAddressHci[6] = {0x0F, 0xFF, 0x79, 0x19, 0x02, 0x11};
constexpr uint8_t kLocalFeatures[8] = {0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xF9, 0x00, 0x80};
constexpr uint8_t kLinkKey[16] = {0x5A, 0x41, 0x4E, 0x44, 0x4F, 0x52, 0x4F, 0x2D,
                                  0x4C, 0x49, 0x4E, 0x4B, 0x2D, 0x4B, 0x45, 0x59};

}  // namespace

BtController& btController() { return controller; }

void resetBtController() { controller = BtController{}; }

int32_t BtDevice::ioctl(uint32_t, uint32_t number, uint32_t, uint32_t, uint32_t, uint32_t, bool&) {
  printLog("[bt] ioctl %x\n", number);
  return 0;
}

int32_t BtDevice::ioctlv(uint32_t request, uint32_t number, uint32_t inputCount, uint32_t, uint32_t vectors,
                         bool& holdReply) {
  int32_t result = 0;
  switch (number) {
    case 0: {
      const IoctlvEntry data = readIoctlvVector(vectors, inputCount);
      const uint8_t* packet = guestBuffer(data.address, data.length);
      if (packet != nullptr && data.length >= 3) handleHciCommand(packet, data.length);
      result = int32_t(data.length);
      break;
    }
    case 1:
    case 2: {
      const IoctlvEntry endpointEntry = readIoctlvVector(vectors, 0);
      const IoctlvEntry lengthEntry = readIoctlvVector(vectors, 1);
      const IoctlvEntry data = readIoctlvVector(vectors, inputCount);
      const uint8_t* endpointByte = endpointEntry.length >= 1 ? guestBuffer(endpointEntry.address, 1) : nullptr;
      const uint8_t endpoint = endpointByte != nullptr ? *endpointByte : 0;
      const uint8_t* lengthBytes = lengthEntry.length >= 2 ? guestBuffer(lengthEntry.address, 2) : nullptr;
      const uint16_t transferLength = lengthBytes != nullptr ? uint16_t(lengthBytes[0] << 8 | lengthBytes[1]) : 0;
      if (endpoint == 0x02) {
        const uint8_t* packet = guestBuffer(data.address, data.length);
        handleAclFromHost(packet, packet != nullptr ? data.length : 0);
        result = transferLength;
      } else if (endpoint == 0x81) {
        storeRead(controller.pendingEventRead, endpoint, request, data);
        holdReply = true;
      } else {
        storeRead(controller.pendingAclRead, endpoint, request, data);
        holdReply = true;
      }
      break;
    }
    default:
      printLog("[bt] unhandled ioctlv %u\n", number);
      return kIosNotServed;
  }
  completePendingReads();
  return result;
}

std::unique_ptr<IosDevice> createBtDevice() { return std::make_unique<BtDevice>(); }

void completePendingReads() {
  if (controller.pendingEventRead.request != 0 && !controller.hciEventQueue.empty())
    deliver(controller.pendingEventRead, controller.hciEventQueue);
  if (controller.pendingAclRead.request != 0 && !controller.aclToHostQueue.empty() &&
      controller.hciEventQueue.empty())
    deliver(controller.pendingAclRead, controller.aclToHostQueue);
}

void beginHciEvent(BtBytes& buffer, uint8_t code) {
  buffer.clear();
  buffer.push_back(code);
  buffer.push_back(0);
}

void appendU16(BtBytes& buffer, uint16_t value) {
  buffer.push_back(uint8_t(value));
  buffer.push_back(uint8_t(value >> 8));
}

void queueHciEvent(BtBytes& event) {
  event[1] = uint8_t(event.size() - 2);
  controller.hciEventQueue.push_back(std::move(event));
  event.clear();
}

void queueAclPacket(uint16_t cid, const BtBytes& payload, bool exemptFromLimit) {
  if (controller.aclToHostQueue.size() >= kAclToHostLimit && !exemptFromLimit) {
    if (controller.droppedAclPackets++ == 0) printLog("[bt] ACL queue to the host full; dropping packets\n");
    return;
  }
  if (controller.droppedAclPackets != 0 && controller.aclToHostQueue.size() < kAclToHostLimit) {
    printLog("[bt] %u ACL packets to the host were dropped\n", controller.droppedAclPackets);
    controller.droppedAclPackets = 0;
  }
  BtBytes packet;
  packet.reserve(payload.size() + 8);
  const uint16_t frameLength = uint16_t(payload.size() + 4);
  packet.push_back(uint8_t(controller.remoteConnectionHandle));
  packet.push_back(uint8_t((controller.remoteConnectionHandle >> 8) | 0x20));
  appendU16(packet, frameLength);
  appendU16(packet, uint16_t(payload.size()));
  appendU16(packet, cid);
  packet.insert(packet.end(), payload.begin(), payload.end());
  controller.aclToHostQueue.push_back(std::move(packet));
}

void advanceBtDevice() {
  const uint64_t now = guestTimeNow();
  if (controller.linkState == 0) {
    if ((controller.scanEnable & 0x02) != 0 && controller.pageScanSince != 0 &&
        now > controller.pageScanSince && now - controller.pageScanSince > kConnectDelay) {
      BtBytes event;
      beginHciEvent(event, 0x04);
      appendRemoteAddress(event);
      event.insert(event.end(), {0x00, 0x04, 0x48, 0x01});
      queueHciEvent(event);
      controller.linkState = 1;
      printLog("[bt] remote 0 requests connection\n");
    }
  } else if (controller.linkState == 2 && controller.remoteOpensChannels) {
    const BtChannel* control = channelByPsm(kPsmHidControl);
    if (control == nullptr) {
      openRemoteChannel(kPsmHidControl);
    } else if (channelByPsm(kPsmHidInterrupt) == nullptr && control->remoteCid != 0) {
      openRemoteChannel(kPsmHidInterrupt);
    }
    if (channelByPsm(kPsmHidInterrupt) != nullptr) controller.remoteOpensChannels = false;
  }
  if (controller.completedAclPackets != 0) {
    BtBytes event;
    beginHciEvent(event, 0x13);
    event.push_back(1);
    appendU16(event, controller.remoteConnectionHandle);
    appendU16(event, uint16_t(controller.completedAclPackets));
    queueHciEvent(event);
    controller.completedAclPackets = 0;
  }
  const BtChannel* control = channelByPsm(kPsmHidControl);
  const BtChannel* interrupt = channelByPsm(kPsmHidInterrupt);
  if (control != nullptr && interrupt != nullptr && controller.linkState == 2 && control->remoteCid != 0 &&
      interrupt->remoteCid != 0 && interrupt->configAccepted && interrupt->hostConfigAnswered)
    buildRemoteInputReport(now);
  completePendingReads();
}

// ---------------------------------------------------------------------------
// ACL data from the host

void handleAclFromHost(const uint8_t* packet, size_t size) {
  const Reader in{packet, size};
  if ((in.u16(0) & 0x0FFF) != controller.remoteConnectionHandle || controller.linkState != 2) return;
  ++controller.completedAclPackets;
  const uint16_t dataLength = in.u16(2);
  if (dataLength < 4) return;
  size_t length = std::min<size_t>(dataLength - 4, in.u16(4));
  length = std::min(length, size > 8 ? size - 8 : 0);
  const uint16_t cid = in.u16(6);
  const uint8_t* payload = size > 8 ? packet + 8 : nullptr;
  if (cid == kSignalCid) {
    if (length >= 4) handleL2capSignalling(payload, length);
    return;
  }
  const BtChannel* channel = channelByLocalCid(cid);
  if (channel == nullptr) {
    printLog("[bt] data for unknown cid %04x\n", cid);
    return;
  }
  const BtChannel copy = *channel;  // handlers may change the table
  switch (copy.psm) {
    case kPsmHidControl: handleHidControlData(copy, payload, length); break;
    case kPsmHidInterrupt: handleHidInterruptData(payload, length); break;
    case kPsmSdp: handleSdpData(copy, payload, length); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// HCI commands

void sendCommandComplete(uint16_t opcode, const BtBytes& returnParameters) {
  BtBytes event;
  beginHciEvent(event, 0x0E);
  event.push_back(1);
  appendU16(event, opcode);
  event.insert(event.end(), returnParameters.begin(), returnParameters.end());
  queueHciEvent(event);
}

void sendCommandCompleteOk(uint16_t opcode) { sendCommandComplete(opcode, {0x00}); }

void sendCommandStatus(uint16_t opcode) {
  BtBytes event;
  beginHciEvent(event, 0x0F);
  event.push_back(0x00);
  event.push_back(1);
  appendU16(event, opcode);
  queueHciEvent(event);
}

void handleHciCommand(const uint8_t* packet, size_t size) {
  const Reader in{packet, size};
  const uint16_t opcode = in.u16(0);
  const Reader params{size > 3 ? packet + 3 : packet, size > 3 ? size - 3 : 0};
  uint8_t address[6];
  for (size_t i = 0; i < 6; ++i) address[i] = params.u8(i);
  BtBytes event;
  switch (opcode) {
    case 0x0401:  // Inquiry
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x01);
      event.push_back(0x00);
      queueHciEvent(event);
      break;
    case 0x0402: sendCommandCompleteOk(opcode); break;
    case 0x0405:  // Create Connection
      sendCommandStatus(opcode);
      if (isRemoteAddress(address)) sendConnectionComplete();
      break;
    case 0x0406:  // Disconnect
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x05);
      event.push_back(0x00);
      appendHandleParameter(event, params);
      event.push_back(params.u8(2));
      queueHciEvent(event);
      controller.linkState = 0;
      controller.channels.clear();
      printLog("[bt] host disconnected remote (reason %02x)\n", params.u8(2));
      break;
    case 0x0409:  // Accept Connection Request
      sendCommandStatus(opcode);
      if (isRemoteAddress(address)) {
        if (params.u8(6) == 0x00) {
          beginHciEvent(event, 0x12);
          event.push_back(0x00);
          appendRemoteAddress(event);
          event.push_back(0x00);
          queueHciEvent(event);
        }
        sendConnectionComplete();
        controller.remoteOpensChannels = true;
      }
      break;
    case 0x040A:  // Reject Connection Request
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x03);
      event.push_back(0x0F);
      appendU16(event, controller.remoteConnectionHandle);
      appendRemoteAddress(event);
      event.push_back(0x01);
      event.push_back(0x00);
      queueHciEvent(event);
      controller.linkState = 0;
      break;
    case 0x040B:
    case 0x040C: {  // Link Key Request (Negative) Reply
      BtBytes ret{0x00};
      appendAddressParameter(ret, params);
      sendCommandComplete(opcode, ret);
      break;
    }
    case 0x0411:  // Authentication Requested
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x06);
      event.push_back(0x00);
      appendHandleParameter(event, params);
      queueHciEvent(event);
      break;
    case 0x0419: {  // Remote Name Request
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x07);
      event.push_back(0x00);
      appendAddressParameter(event, params);
      const size_t nameAt = event.size();
      event.resize(nameAt + 248, 0);
      std::memcpy(event.data() + nameAt, kRemoteName, sizeof(kRemoteName) - 1);
      queueHciEvent(event);
      break;
    }
    case 0x041B:  // Read Remote Supported Features
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x0B);
      event.push_back(0x00);
      appendHandleParameter(event, params);
      event.insert(event.end(), std::begin(kRemoteFeatures), std::end(kRemoteFeatures));
      queueHciEvent(event);
      break;
    case 0x041D:  // Read Remote Version Information
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x0C);
      event.push_back(0x00);
      appendHandleParameter(event, params);
      event.push_back(0x02);
      appendU16(event, 0x000F);
      appendU16(event, 0x0229);
      queueHciEvent(event);
      break;
    case 0x041F:  // Read Clock Offset
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x1C);
      event.push_back(0x00);
      appendHandleParameter(event, params);
      appendU16(event, 0x3818);
      queueHciEvent(event);
      break;
    case 0x0803:  // Sniff Mode
      sendCommandStatus(opcode);
      beginHciEvent(event, 0x14);
      event.push_back(0x00);
      appendHandleParameter(event, params);
      event.push_back(0x02);
      event.push_back(params.u8(2));
      event.push_back(params.u8(3));
      queueHciEvent(event);
      break;
    case 0x080D: sendCommandStatus(opcode); break;
    case 0x0C03:  // Reset
      sendCommandCompleteOk(opcode);
      controller.scanEnable = 0;
      break;
    case 0x0C0D: {  // Read Stored Link Key
      beginHciEvent(event, 0x15);
      event.push_back(1);
      appendRemoteAddress(event);
      event.insert(event.end(), std::begin(kLinkKey), std::end(kLinkKey));
      queueHciEvent(event);
      BtBytes ret{0x00};
      appendU16(ret, 0x00FF);
      appendU16(ret, 0x0001);
      sendCommandComplete(opcode, ret);
      break;
    }
    case 0x0C11: sendCommandComplete(opcode, {0x00, params.u8(0)}); break;
    case 0x0C12: sendCommandComplete(opcode, {0x00, 0x00, 0x00}); break;
    case 0x0C1A:  // Write Scan Enable
      sendCommandCompleteOk(opcode);
      controller.scanEnable = params.u8(0);
      if ((controller.scanEnable & 0x02) != 0 && controller.pageScanSince == 0)
        controller.pageScanSince = guestTimeNow();
      break;
    case 0x0C37: {
      BtBytes ret{0x00};
      appendHandleParameter(ret, params);
      sendCommandComplete(opcode, ret);
      break;
    }
    case 0x1001: {  // Read Local Version Information
      BtBytes ret{0x00, 0x03};
      appendU16(ret, 0x40A7);
      ret.push_back(0x03);
      appendU16(ret, 0x000F);
      appendU16(ret, 0x430E);
      sendCommandComplete(opcode, ret);
      break;
    }
    case 0x1003: {
      BtBytes ret{0x00};
      ret.insert(ret.end(), std::begin(kLocalFeatures), std::end(kLocalFeatures));
      sendCommandComplete(opcode, ret);
      break;
    }
    case 0x1005: {  // Read Buffer Size
      BtBytes ret{0x00};
      appendU16(ret, 339);
      ret.push_back(64);
      appendU16(ret, 10);
      appendU16(ret, 0);
      sendCommandComplete(opcode, ret);
      break;
    }
    case 0x1009: {
      BtBytes ret{0x00};
      ret.insert(ret.end(), std::begin(kControllerAddressHci), std::end(kControllerAddressHci));
      sendCommandComplete(opcode, ret);
      break;
    }
    default: sendCommandCompleteOk(opcode); break;
  }
}

// ---------------------------------------------------------------------------
// The remote's link and its L2CAP channels

bool isRemoteAddress(const uint8_t* bytes) { return std::memcmp(bytes, kRemoteAddressHci, 6) == 0; }

void appendRemoteAddress(BtBytes& buffer) {
  buffer.insert(buffer.end(), std::begin(kRemoteAddressHci), std::end(kRemoteAddressHci));
}

void sendConnectionComplete() {
  BtBytes event;
  beginHciEvent(event, 0x03);
  event.push_back(0x00);
  appendU16(event, controller.remoteConnectionHandle);
  appendRemoteAddress(event);
  event.push_back(0x01);
  event.push_back(0x00);
  queueHciEvent(event);
  controller.linkState = 2;
  printLog("[bt] remote 0 connected (handle %x)\n", controller.remoteConnectionHandle);
  controller.channels.clear();
  controller.nextLocalCid = 0x0040;
}

void openRemoteChannel(uint16_t psm) {
  BtChannel channel;
  channel.psm = psm;
  channel.localCid = controller.nextLocalCid++;
  controller.channels.push_back(channel);
  BtBytes data{uint8_t(psm), 0x00};
  appendU16(data, channel.localCid);
  sendL2capSignal(0x02, takeSignalId(), data);
}

void sendConfigRequest(BtChannel& channel) {
  BtBytes data;
  appendU16(data, channel.remoteCid);
  appendU16(data, 0x0000);
  data.insert(data.end(), {0x01, 0x02});
  appendU16(data, 185);
  channel.configRequestSent = true;
  sendL2capSignal(0x04, takeSignalId(), data);
}

void sendL2capSignal(uint8_t code, uint8_t identifier, const BtBytes& data) {
  BtBytes payload{code, identifier};
  appendU16(payload, uint16_t(data.size()));
  payload.insert(payload.end(), data.begin(), data.end());
  queueAclPacket(kSignalCid, payload);
}

void handleL2capSignalling(const uint8_t* payload, size_t size) {
  size_t at = 0;
  while (size - at >= 4) {
    const uint8_t code = payload[at];
    const uint8_t id = payload[at + 1];
    const size_t length = size_t(payload[at + 2] | payload[at + 3] << 8);
    if (size - at < length + 4) break;
    const uint8_t* data = payload + at + 4;
    const Reader d{data, length};
    switch (code) {
      case 0x02: {  // Connection Request
        const uint16_t psm = d.u16(0);
        const uint16_t sourceCid = d.u16(2);
        const BtChannel* existing = channelByPsm(psm);
        BtBytes answer;
        if (existing != nullptr && existing->remoteCid != 0) {
          appendU16(answer, 0x0000);
          appendU16(answer, sourceCid);
          appendU16(answer, 0x0004);
          appendU16(answer, 0x0000);
          sendL2capSignal(0x03, id, answer);
          break;
        }
        BtChannel channel;
        channel.psm = psm;
        channel.localCid = controller.nextLocalCid++;
        channel.remoteCid = sourceCid;
        controller.channels.push_back(channel);
        appendU16(answer, channel.localCid);
        appendU16(answer, sourceCid);
        appendU16(answer, 0x0000);
        appendU16(answer, 0x0000);
        sendL2capSignal(0x03, id, answer);
        sendConfigRequest(controller.channels.back());
        break;
      }
      case 0x03: {  // Connection Response
        BtChannel* channel = channelByLocalCid(d.u16(2));
        if (channel == nullptr) break;
        const uint16_t result = d.u16(4);
        if (result == 0x0000) {
          channel->remoteCid = d.u16(0);
          sendConfigRequest(*channel);
        } else if (result != 0x0001) {
          printLog("[bt] L2CAP connect for psm %x refused (%u)\n", channel->psm, result);
        }
        break;
      }
      case 0x04: {  // Configuration Request
        BtChannel* channel = channelByLocalCid(d.u16(0));
        if (length >= 6) {
          size_t option = 4;
          while (option + 2 <= length) {
            const uint8_t type = data[option];
            const uint8_t optionLength = data[option + 1];
            if ((type & 0x7F) == 0x01 && optionLength == 2 && channel != nullptr && option + 4 <= length)
              channel->remoteMtu = d.u16(option + 2);
            option += size_t(optionLength) + 2;
          }
        }
        BtBytes answer;
        appendU16(answer, channel != nullptr ? channel->remoteCid : 0x0000);
        appendU16(answer, 0x0000);
        appendU16(answer, 0x0000);
        if (length > 4) answer.insert(answer.end(), data + 4, data + length);
        sendL2capSignal(0x05, id, answer);
        if (channel != nullptr) channel->hostConfigAnswered = true;
        break;
      }
      case 0x05: {  // Configuration Response
        BtChannel* channel = channelByLocalCid(d.u16(0));
        if (channel == nullptr) break;
        channel->configAccepted = true;
        printLog("[bt] L2CAP psm %x configured (local %x remote %x)\n", channel->psm, channel->localCid,
                 channel->remoteCid);
        break;
      }
      case 0x06: {  // Disconnection Request
        const uint16_t destination = d.u16(0);
        BtBytes answer;
        appendU16(answer, destination);
        appendU16(answer, d.u16(2));
        sendL2capSignal(0x07, id, answer);
        auto& channels = controller.channels;
        auto it = std::find_if(channels.begin(), channels.end(),
                               [&](const BtChannel& c) { return c.localCid == destination; });
        if (it != channels.end()) channels.erase(it);
        break;
      }
      case 0x07: break;
      case 0x08: sendL2capSignal(0x09, id, BtBytes(data, data + length)); break;
      case 0x0A: {
        BtBytes answer;
        appendU16(answer, d.u16(0));
        appendU16(answer, 0x0001);
        sendL2capSignal(0x0B, id, answer);
        break;
      }
      default: printLog("[bt] unhandled L2CAP signal %02x\n", code); break;
    }
    at += length + 4;
  }
}
