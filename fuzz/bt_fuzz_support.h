// Shared by the Bluetooth fuzzers: the input cut into packets, each copied
// into a buffer of exactly its size so that any read past its end is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/bt_device.h"
#include "input/host_input.h"
#include "input/remote_reports.h"
#include "runtime/timebase.h"

namespace bt_fuzz {

// Packets: a length byte, then that many bytes (fewer at the end).
template <class Handle>
void forEachPacket(const uint8_t* data, size_t size, Handle handle) {
  size_t at = 0;
  while (at < size) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    ++at;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
    std::copy(data + at, data + at + length, exact.get());
    handle(length == 0 ? nullptr : exact.get(), length);
    at += length;
  }
}

// A connected remote with its two HID channels configured and a
// service-discovery channel of the host's.
inline void connectedRemote() {
  resetBtController();
  resetRemoteReports();
  BtController& c = btController();
  c.linkState = 2;
  c.channels.push_back(BtChannel{0x0011, 0x0040, 0x0060, 672, true, true, true});
  c.channels.push_back(BtChannel{0x0013, 0x0041, 0x0061, 672, true, true, true});
  c.channels.push_back(BtChannel{0x0001, 0x0042, 0x0062, 672, true, true, true});
  c.nextLocalCid = 0x0043;
}

inline void dropQueues() {
  btController().hciEventQueue.clear();
  btController().aclToHostQueue.clear();
}

inline void initialise() {
  initGuestClock();
  resetHostInput(true);
}

}  // namespace bt_fuzz
