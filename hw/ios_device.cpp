#include "hw/ios_device.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "hw/fs_device.h"
#include "hw/nand_file.h"
#include "hw/sysconf.h"
#include "hw/system_devices.h"
#include "runtime/guest_memory.h"
#include "runtime/startup.h"

std::map<int32_t, std::unique_ptr<IosDevice>> deviceTable;
int32_t nextDeviceFd = 1;

namespace {

BtDeviceFactory btDeviceFactory = nullptr;

bool isPlainComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string titleDataPath() {
  char path[64];
  std::snprintf(path, sizeof path, "/title/%08x/%08x/data", uint32_t(titleIdentity >> 32), uint32_t(titleIdentity));
  return path;
}

void makeNandFolder(const std::string& guestPath) {
  std::string host = hostPathFor(guestPath);
  if (host.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(host, error);  // failures show later as -106
}

}  // namespace

int32_t IosDevice::read(uint32_t, uint32_t) { return kIosNotServed; }
int32_t IosDevice::write(uint32_t, uint32_t) { return kIosNotServed; }
int32_t IosDevice::seek(int32_t, int32_t) { return kIosNotServed; }
int32_t IosDevice::ioctl(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool&) { return kIosNotServed; }
int32_t IosDevice::ioctlv(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool&) { return kIosNotServed; }

void installBtDeviceFactory(BtDeviceFactory factory) { btDeviceFactory = factory; }

std::unique_ptr<IosDevice> openDevice(const std::string& path, uint32_t mode, int32_t& result) {
  result = kIosOk;
  if (path == "/dev/usb/oh1/57e/305" && btDeviceFactory != nullptr) return btDeviceFactory();
  if (path == "/dev/stm/immediate") return std::make_unique<StmImmediate>();
  if (path == "/dev/stm/eventhook") return std::make_unique<StmEventHook>();
  if (path == "/dev/fs") return std::make_unique<FsDevice>();
  if (path == "/dev/es") return std::make_unique<EsDevice>();
  if (path == "/dev/di") return std::make_unique<DiDevice>();
  if (path.starts_with("/dev/")) {
    result = kIosNoDevice;
    return nullptr;
  }
  return openHostNandFile(path, mode, result);
}

std::string hostPathFor(const std::string& guestPath) {
  if (nandRoot.empty() || guestPath.empty() || guestPath[0] != '/') return {};
  if (guestPath != "/") {
    size_t start = 1;
    while (true) {
      size_t slash = guestPath.find('/', start);
      std::string component = guestPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!isPlainComponent(component)) return {};
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  std::string host = guestPath == "/" ? nandRoot : nandRoot + guestPath;
  // The components above cannot climb out; check the result all the same.
  std::filesystem::path relative =
      std::filesystem::path(host).lexically_normal().lexically_relative(std::filesystem::path(nandRoot).lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return {};
  return host;
}

bool isStandingNandFolder(const std::string& guestPath) {
  static const std::string standing[] = {
      "/",       "/title", "/title/00010000", "/title/00010000/514d5654", titleDataPath(), "/shared2", "/shared2/sys",
      "/tmp",    "/title/00000001", "/title/00000001/00000002", "/title/00000001/00000002/data",
  };
  for (const std::string& folder : standing)
    if (guestPath == folder) return true;
  return false;
}

void ensureNandLayout() {
  if (nandRoot.empty()) return;
  makeNandFolder(titleDataPath());
  makeNandFolder("/shared2/sys");
  makeNandFolder("/tmp");
  writeDefaultSysconf();
}

bool guestBufferMapped(uint32_t address, uint64_t length) {
  // Address 0 is no buffer; an empty buffer still needs a mapped start.
  const uint64_t needed = length == 0 ? 1 : length;
  return address != 0 && mappedGuestBytes(address, needed) == needed;
}

uint8_t* guestBuffer(uint32_t address, uint64_t length) {
  return guestBufferMapped(address, length) ? guestPtr(address) : nullptr;
}

std::string readGuestText(uint32_t address, uint32_t maxLength) {
  std::string text;
  for (uint32_t i = 0; i < maxLength; ++i) {
    const uint8_t* p = guestBuffer(address + i, 1);
    if (p == nullptr || *p == 0) break;
    text.push_back(char(*p));
  }
  return text;
}

void putGuestWord(uint32_t address, uint32_t capacity, uint32_t value) {
  if (capacity < 4) return;
  if (uint8_t* p = guestBuffer(address, 4)) {
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
  }
}

void putGuestWord(uint32_t address, uint32_t value) { putGuestWord(address, 4, value); }

void clearDeviceTable() {
  deviceTable.clear();
  nextDeviceFd = 1;
}
