#include "hw/ipc.h"

#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include "hw/ios_device.h"
#include "hw/mmio.h"
#include "runtime/guest_memory.h"
#include "runtime/log.h"
#include "runtime/poll.h"

namespace {

constexpr uint32_t kMailboxFlag = 0x40000000;
constexpr uint32_t kRegisterFileSize = 0x1000;
constexpr uint32_t kMaxPathLength = 64;
constexpr uint32_t kRequestBlockSize = 0x20;

enum Command : uint32_t { kOpen = 1, kClose, kRead, kWrite, kSeek, kIoctl, kIoctlv, kReplyCommand };

uint32_t ipcMessage = 0;
uint32_t ipcReplyMessage = 0;
uint32_t ipcInterruptFlags = 0;
uint32_t ipcInterruptMask = 0;
uint32_t tessalineWords[kRegisterFileSize / 4];

// The control bits.
bool send = false;
bool acknowledge = false;
bool replyReady = false;
bool spare = false;
bool replyInterruptEnable = false;
bool acknowledgeInterruptEnable = false;

std::deque<uint32_t> requestQueue;
std::deque<uint32_t> replyQueue;

void (*btDeviceStep)() = nullptr;

uint32_t guestView(uint32_t address) { return (address & 0x1FFFFFFF) | 0x80000000; }

uint32_t controlBits() {
  return uint32_t(send) | uint32_t(acknowledge) << 1 | uint32_t(replyReady) << 2 | uint32_t(spare) << 3 |
         uint32_t(replyInterruptEnable) << 4 | uint32_t(acknowledgeInterruptEnable) << 5;
}

void updateMailboxCause() { setInterruptCause(kPiCauseMailbox, (ipcInterruptFlags & ipcInterruptMask) != 0); }

// An indication the guest has enabled and not yet cleared raises the flag
// again.
void reassert() {
  if ((replyReady && replyInterruptEnable) || (acknowledge && acknowledgeInterruptEnable))
    ipcInterruptFlags |= kMailboxFlag;
}

void writeControl(uint32_t v) {
  send = (v & 0x01) != 0;
  spare = (v & 0x08) != 0;
  if ((v & 0x04) != 0) replyReady = false;
  if ((v & 0x02) != 0) acknowledge = false;
  replyInterruptEnable = (v & 0x10) != 0;
  acknowledgeInterruptEnable = (v & 0x20) != 0;
  if ((v & 0x22) == 0x22 || (v & 0x14) == 0x14) ipcInterruptFlags |= kMailboxFlag;
  if ((v & 0x01) != 0) requestQueue.push_back(ipcMessage);
  reassert();
  updateMailboxCause();
  processIpc();
}

// Executes one request taken from the queue.
void executeRequest(uint32_t request) {
  const uint32_t req = guestView(request);
  if (!guestBufferMapped(req, kRequestBlockSize)) {
    printLog("[ios] request block %08x outside memory\n", request);
    return;
  }
  const uint32_t command = memRead32(req + 0x00);
  const int32_t fd = int32_t(memRead32(req + 0x08));
  uint32_t arg[5];
  for (int i = 0; i < 5; ++i) arg[i] = memRead32(req + 0x0C + 4 * i);
  int32_t result = kIosNotServed;
  bool holdReply = false;

  if (command == kOpen) {
    std::string path = readGuestText(guestView(arg[0]), kMaxPathLength);
    std::unique_ptr<IosDevice> device = openDevice(path, arg[1], result);
    if (device != nullptr) {
      // After the counter has run through every positive number it starts
      // again at 1; a descriptor still open then gives way to the new device.
      result = nextDeviceFd;
      nextDeviceFd = nextDeviceFd == std::numeric_limits<int32_t>::max() ? 1 : nextDeviceFd + 1;
      deviceTable[result] = std::move(device);
    }
    printLog("[ios] open(\"%s\", %u) -> %d\n", path.c_str(), arg[1], result);
    ipcReply(req, result);
    return;
  }

  auto it = deviceTable.find(fd);
  if (it == deviceTable.end()) {
    printLog("[ios] cmd %u on bad fd %d\n", command, fd);
    ipcReply(req, kIosNotServed);
    return;
  }
  IosDevice& device = *it->second;
  switch (command) {
    case kClose:
      result = device.close();
      deviceTable.erase(it);
      break;
    case kRead: result = device.read(arg[0], arg[1]); break;
    case kWrite: result = device.write(arg[0], arg[1]); break;
    case kSeek: result = device.seek(int32_t(arg[0]), int32_t(arg[1])); break;
    case kIoctl: result = device.ioctl(req, arg[0], arg[1], arg[2], arg[3], arg[4], holdReply); break;
    case kIoctlv: result = device.ioctlv(req, arg[0], arg[1], arg[2], arg[3], holdReply); break;
    default: printLog("[ios] unknown command %u\n", command); break;
  }
  if (!holdReply) ipcReply(req, result);
}

}  // namespace

uint32_t readTessalineRegister(uint32_t offset) {
  if (offset >= kRegisterFileSize) {
    logMmioAccess("tessaline", 0xCD000000 | offset, 0, false);
    return 0;
  }
  switch (offset & 0xFFC) {
    case 0x000: return ipcMessage;
    case 0x004: return controlBits();
    case 0x008: return ipcReplyMessage;
    case 0x030: return ipcInterruptFlags;
    case 0x034: return ipcInterruptMask;
    case 0x0C8:
    case 0x214: return 0;
    default: return tessalineWords[(offset & 0xFFC) / 4];
  }
}

void writeTessalineRegister(uint32_t offset, uint32_t v) {
  if (offset >= kRegisterFileSize) {
    logMmioAccess("tessaline", 0xCD000000 | offset, v, true);
    return;
  }
  switch (offset & 0xFFC) {
    case 0x000: ipcMessage = v; return;
    case 0x004: writeControl(v); return;
    case 0x030:
      ipcInterruptFlags &= ~v;
      reassert();
      updateMailboxCause();
      processIpc();
      return;
    case 0x034:
      ipcInterruptMask = v;
      reassert();
      updateMailboxCause();
      return;
    default: tessalineWords[(offset & 0xFFC) / 4] = v; return;
  }
}

void processIpc() {
  if (acknowledge || replyReady || (ipcInterruptFlags & kMailboxFlag) != 0) return;
  if (!requestQueue.empty()) {
    const uint32_t request = requestQueue.front();
    requestQueue.pop_front();
    send = false;
    acknowledge = true;
    if (acknowledgeInterruptEnable) ipcInterruptFlags |= kMailboxFlag;
    updateMailboxCause();
    executeRequest(request);
    return;
  }
  if (!replyQueue.empty()) {
    ipcReplyMessage = replyQueue.front();
    replyQueue.pop_front();
    replyReady = true;
    if (replyInterruptEnable) ipcInterruptFlags |= kMailboxFlag;
    updateMailboxCause();
  }
}

void ipcReply(uint32_t req, int32_t result) {
  req = guestView(req);
  if (!guestBufferMapped(req, kRequestBlockSize)) return;
  const uint32_t command = memRead32(req);
  memWrite32(req + 0x04, uint32_t(result));
  memWrite32(req + 0x08, command);
  memWrite32(req + 0x00, kReplyCommand);
  replyQueue.push_back(req & 0x1FFFFFFF);
}

void ipcReplyAndPoll(uint32_t req, int32_t result) {
  ipcReply(req, result);
  requestPoll(kPollIosReply);
}

IoctlvEntry readIoctlvVector(uint32_t vectors, uint32_t index) {
  const uint32_t at = ((vectors & 0x1FFFFFFF) + 8 * index) | 0x80000000;
  IoctlvEntry entry;
  if (!guestBufferMapped(at, 8)) return entry;
  entry.rawAddress = memRead32(at);
  entry.length = memRead32(at + 4);
  entry.address = entry.rawAddress == 0 ? 0 : guestView(entry.rawAddress);
  return entry;
}

void resetIpc() {
  std::memset(tessalineWords, 0, sizeof tessalineWords);
  ensureNandLayout();
}

void advanceIpc(uint64_t) {
  if (btDeviceStep != nullptr) btDeviceStep();
  processIpc();
}

void installBtDeviceStep(void (*step)()) { btDeviceStep = step; }

void clearIpc() {
  ipcMessage = ipcReplyMessage = ipcInterruptFlags = ipcInterruptMask = 0;
  std::memset(tessalineWords, 0, sizeof tessalineWords);
  send = acknowledge = replyReady = spare = replyInterruptEnable = acknowledgeInterruptEnable = false;
  requestQueue.clear();
  replyQueue.clear();
  clearDeviceTable();
}
