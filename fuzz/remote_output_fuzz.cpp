// Output reports to the remote: settings, memory and register writes and
// reads, with the data reports they lead to.
#include "fuzz/bt_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bt_fuzz::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bt_fuzz::connectedRemote();
  bt_fuzz::forEachPacket(data, size, [](const uint8_t* report, size_t length) {
    handleRemoteOutputReport(report, uint32_t(length));
    buildRemoteInputReport(guestTimeNow());
    if (btController().aclToHostQueue.size() > 1000) bt_fuzz::dropQueues();
  });
  bt_fuzz::dropQueues();
  return 0;
}
