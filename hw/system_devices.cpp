#include "hw/system_devices.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hw/disc_image.h"
#include "hw/ipc.h"
#include "runtime/log.h"

HeldEventHook heldEventHook;

namespace {

constexpr uint32_t kIdentificationSize = 32;
constexpr uint32_t kDiscIdentitySize = 32;
constexpr int32_t kDiscOk = 1;

uint32_t wordAt(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Copies the leading bytes of `bytes` that fit into the vector.
void copyOut(const IoctlvEntry& vector, const std::vector<uint8_t>& bytes) {
  const uint32_t count = uint32_t(std::min<uint64_t>(bytes.size(), vector.length));
  if (count == 0) return;
  if (uint8_t* p = guestBuffer(vector.address, count)) std::memcpy(p, bytes.data(), count);
}

std::vector<uint8_t> titlePathBytes() {
  char path[64];
  int length =
      std::snprintf(path, sizeof path, "/title/%08x/%08x/data", uint32_t(titleIdentity >> 32), uint32_t(titleIdentity));
  return std::vector<uint8_t>(path, path + length + 1);
}

}  // namespace

int32_t EsDevice::ioctlv(uint32_t, uint32_t number, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors,
                         bool&) {
  const uint32_t n = inputCount;
  auto vector = [vectors](uint32_t index) { return readIoctlvVector(vectors, index); };
  auto putWord = [](const IoctlvEntry& v, uint32_t value) { putGuestWord(v.address, v.length, value); };
  switch (number) {
    case 7: putWord(vector(0), deviceIdentifier); return kIosOk;
    case 18: putWord(vector(n), 1); return kIosOk;
    case 22:
      if (inOutCount >= 2) putWord(vector(n + 1), 0);
      return kIosOk;
    case 25:
    case 57: putWord(vector(n), uint32_t(getDiscTmd().size())); return kIosOk;
    case 29: {
      const IoctlvEntry out = vector(1);
      const std::vector<uint8_t> path = titlePathBytes();
      if (out.length >= path.size()) copyOut(out, path);
      return kIosOk;
    }
    case 32: {
      const IoctlvEntry out = vector(0);
      if (out.length >= 8) {
        putGuestWord(out.address, uint32_t(titleIdentity >> 32));
        putGuestWord(out.address + 4, uint32_t(titleIdentity));
      }
      return kIosOk;
    }
    case 58: copyOut(vector(n), getDiscTmd()); return kIosOk;
    default:
      printLog("[es] unhandled ioctlv %x (in=%u io=%u)\n", number, inputCount, inOutCount);
      return kIosNotServed;
  }
}

int32_t DiDevice::ioctl(uint32_t, uint32_t number, uint32_t input, uint32_t, uint32_t output, uint32_t outputLength,
                        bool&) {
  const uint8_t* first = guestBuffer(input, 1);
  const uint8_t command = first != nullptr ? *first : 0;
  const uint8_t* in = guestBuffer(input, 12);  // the command block's words
  switch (command) {
    case 0x12:
      if (uint8_t* p = guestBuffer(output, std::min(kIdentificationSize, outputLength))) {
        std::memset(p, 0, std::min(kIdentificationSize, outputLength));
        putGuestWord(output, outputLength, 0x00000002);
        if (outputLength >= 8) putGuestWord(output + 4, 0x20060526);
      }
      break;
    case 0x70: {
      const std::vector<uint8_t>& header = getDiscHeader();
      const uint32_t count = uint32_t(std::min<uint64_t>({kDiscIdentitySize, outputLength, header.size()}));
      if (count != 0)
        if (uint8_t* p = guestBuffer(output, count)) std::memcpy(p, header.data(), count);
      break;
    }
    case 0x71: {
      const uint32_t length = in != nullptr ? std::min(wordAt(in + 4), outputLength) : 0;
      const uint64_t offset = in != nullptr ? uint64_t(wordAt(in + 8)) * 4 : 0;
      if (length != 0)
        if (uint8_t* p = guestBuffer(output, length)) readDiscExtent(offset, length, p);
      break;
    }
    case 0x7A:
    case 0x95:
    case 0x96:
    case 0xDB:
    case 0xE0: putGuestWord(output, outputLength, 0); break;
    case 0x88: putGuestWord(output, outputLength, 2); break;
    case 0x86:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0xD2:
    case 0xE3: break;
    default: printLog("[di] unhandled ioctl %02x (ioctl=%x)\n", command, number); break;
  }
  return kDiscOk;
}

int32_t DiDevice::ioctlv(uint32_t, uint32_t, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors, bool&) {
  const IoctlvEntry commandVector = readIoctlvVector(vectors, 0);
  const uint8_t* block = guestBuffer(commandVector.address, 1);
  const uint8_t command = block != nullptr ? block[0] : 0;
  if (command != 0x8B) {
    printLog("[di] unhandled ioctlv %02x\n", command);
    return kDiscOk;
  }
  const uint32_t n = inputCount;
  const IoctlvEntry tmdVector = readIoctlvVector(vectors, n);
  if (tmdVector.rawAddress != 0) copyOut(tmdVector, getDiscTmd());
  if (inOutCount >= 2) {
    const IoctlvEntry status = readIoctlvVector(vectors, n + 1);
    putGuestWord(status.address, status.length, 0);
  }
  const uint8_t* words = guestBuffer(commandVector.address, 8);
  printLog("[di] open partition at %08x\n", words != nullptr ? wordAt(words + 4) * 4 : 0);
  return kDiscOk;
}

int32_t StmImmediate::ioctl(uint32_t, uint32_t number, uint32_t, uint32_t, uint32_t, uint32_t, bool&) {
  switch (number) {
    case 0x2001:
    case 0x2003:
      printLog("[stm] reset/shutdown requested (%x)\n", number);
      endProgramByStateManager();
    case 0x3002:
      if (heldEventHook.request == 0) return kIosNoDevice;
      putGuestWord(heldEventHook.output, 0);
      ipcReplyAndPoll(heldEventHook.request, kIosOk);
      heldEventHook.request = 0;
      return kIosOk;
    case 0x3001:
    case 0x5001:
    case 0x6002:
    case 0x7001: return kIosOk;
    default: printLog("[stm] unhandled ioctl %x\n", number); return kIosOk;
  }
}

int32_t StmEventHook::ioctl(uint32_t request, uint32_t number, uint32_t, uint32_t, uint32_t output, uint32_t,
                            bool& holdReply) {
  if (number != 0x1000) return kIosNotServed;
  // Only one hook is kept: an earlier one is answered (no event) so that its
  // guest thread does not wait for ever.
  if (heldEventHook.request != 0) {
    putGuestWord(heldEventHook.output, 0);
    ipcReplyAndPoll(heldEventHook.request, kIosOk);
  }
  heldEventHook = HeldEventHook{request, output};
  holdReply = true;
  return kIosOk;
}

void endProgramByStateManager() {
  clearDeviceTable();  // closes every NAND file
  std::fflush(nullptr);
  ::_exit(0);
}
