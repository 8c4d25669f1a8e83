// A file under the NAND folder opened by the guest through its path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "hw/ios_device.h"

class NandFile : public IosDevice {
 public:
  NandFile(std::string guestPath, std::string hostPath, uint32_t mode);
  ~NandFile() override;
  NandFile(const NandFile&) = delete;
  NandFile& operator=(const NandFile&) = delete;

  int32_t close() override;
  int32_t read(uint32_t buffer, uint32_t length) override;
  int32_t write(uint32_t buffer, uint32_t length) override;
  int32_t seek(int32_t offset, int32_t whence) override;
  int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                uint32_t outputLength, bool& holdReply) override;

  // The size of the host file (low 32 bits), 0 when it cannot be read.
  int32_t fileSize() const;

  std::string guestPath;
  std::string hostPath;
  std::FILE* stream = nullptr;
  uint32_t mode = 0;
  int32_t position = 0;

 private:
  friend std::unique_ptr<IosDevice> openHostNandFile(const std::string&, uint32_t, int32_t&);
  bool open();
};

// A NandFile for an existing regular file (result 0), or null with -106
// (no such file), -102 (the host open failed) or -101 (a path outside the
// NAND folder).
std::unique_ptr<IosDevice> openHostNandFile(const std::string& guestPath, uint32_t mode, int32_t& result);
