// ACL packets from the host on a connected link: L2CAP signalling, service
// discovery and the HID channels behind them.
#include "fuzz/bt_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bt_fuzz::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bt_fuzz::connectedRemote();
  bt_fuzz::forEachPacket(data, size, [](const uint8_t* packet, size_t length) {
    handleAclFromHost(packet, length);
    advanceBtDevice();
    if (btController().aclToHostQueue.size() > 1000) bt_fuzz::dropQueues();
  });
  bt_fuzz::dropQueues();
  return 0;
}
