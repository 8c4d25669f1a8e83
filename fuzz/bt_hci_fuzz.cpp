// HCI command packets of any size and content.
#include "fuzz/bt_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bt_fuzz::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  resetBtController();
  bt_fuzz::forEachPacket(data, size, [](const uint8_t* packet, size_t length) {
    if (length >= 3) handleHciCommand(packet, length);
    advanceBtDevice();
  });
  bt_fuzz::dropQueues();
  return 0;
}
