// The inter-processor mailbox: the tessaline register file at 0xCD000000,
// the request and reply queues, and the processing of I/O-OS requests by the
// devices of the descriptor table.
#pragma once

#include <cstdint>

// One entry of an ioctlv vector array: the address as stored, the address
// in the 0x80000000 view (0 when the stored address is 0) and the length.
struct IoctlvEntry {
  uint32_t rawAddress = 0;
  uint32_t address = 0;
  uint32_t length = 0;
};

// The register file; offset = address & 0x7FFFFF.
uint32_t readTessalineRegister(uint32_t offset);
void writeTessalineRegister(uint32_t offset, uint32_t value);

// One step: takes and executes at most one request, or else delivers at
// most one reply.
void processIpc();
// Completes a request: the reply goes into the block and into the reply
// queue; it reaches the guest in a later processIpc.
void ipcReply(uint32_t request, int32_t result);
// ipcReply, then a poll request so that the reply is delivered soon.
void ipcReplyAndPoll(uint32_t request, int32_t result);
IoctlvEntry readIoctlvVector(uint32_t vectors, uint32_t index);

void resetIpc();
void advanceIpc(uint64_t now);

// The Bluetooth controller's periodic step, run first by advanceIpc.
void installBtDeviceStep(void (*step)());

// Tests: the mailbox as at program start (registers, queues, descriptors).
void clearIpc();
