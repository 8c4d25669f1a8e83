// "/dev/fs": statistics, directories, files, attributes, deletes, renames
// and directory listings of the NAND folder.
#pragma once

#include "hw/ios_device.h"

class FsDevice : public IosDevice {
 public:
  int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                uint32_t outputLength, bool& holdReply) override;
  int32_t ioctlv(uint32_t request, uint32_t number, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors,
                 bool& holdReply) override;
};
