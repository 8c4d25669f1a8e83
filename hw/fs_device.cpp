#include "hw/fs_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "hw/ipc.h"
#include "runtime/log.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPathFieldSize = 64;
constexpr uint32_t kCreatePathOffset = 6;
constexpr uint32_t kStatistics[7] = {16384, 24044, 7636, 16, 752, 6119, 969};
constexpr uint32_t kAttributeBlockSize = 74;

enum FsIoctl : uint32_t {
  kGetStatistics = 2,
  kCreateDirectory = 3,
  kSetAttributes = 5,
  kGetAttributes = 6,
  kDelete = 7,
  kRename = 8,
  kCreateFile = 9,
  kShutdown = 13,
};
enum FsIoctlv : uint32_t { kReadDirectory = 4, kGetUsage = 12 };

// Exists when the file system can tell the path's status (links followed).
bool exists(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0;
}

bool isDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool makeParents(const std::string& host) {
  std::error_code error;
  fs::create_directories(fs::path(host).parent_path(), error);
  return !error;
}

int32_t createDirectory(const std::string& guestPath) {
  const std::string host = hostPathFor(guestPath);
  if (host.empty()) return kIosInvalid;
  if (exists(host)) return kIosExists;
  std::error_code error;
  fs::create_directories(host, error);
  printLog("[fs] mkdir %s\n", guestPath.c_str());
  return error || !isDirectory(host) ? kIosInvalid : kIosOk;
}

int32_t createFile(const std::string& guestPath) {
  const std::string host = hostPathFor(guestPath);
  if (host.empty()) return kIosInvalid;
  if (exists(host)) return kIosExists;
  bool made = makeParents(host);
  if (made) {
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    made = fd >= 0 && ::close(fd) == 0;
  }
  printLog("[fs] create %s\n", guestPath.c_str());
  return made ? kIosOk : kIosInvalid;
}

int32_t getAttributes(const std::string& guestPath, uint32_t output) {
  const std::string host = hostPathFor(guestPath);
  if (host.empty()) return kIosInvalid;
  if (!exists(host)) return kIosNotFound;
  if (uint8_t* p = guestBuffer(output, kAttributeBlockSize)) {
    std::memset(p, 0, kAttributeBlockSize);
    putBe32(p, 0x00001000);
    p[4] = 0x30;
    p[5] = 0x31;
    std::memcpy(p + 6, guestPath.data(), std::min<size_t>(guestPath.size(), kPathFieldSize - 1));
    p[70] = p[71] = p[72] = 3;
  }
  return kIosOk;
}

int32_t deletePath(const std::string& guestPath) {
  const std::string host = hostPathFor(guestPath);
  if (host.empty() || isStandingNandFolder(guestPath)) return kIosInvalid;
  if (!exists(host)) return kIosNotFound;
  std::error_code error;
  fs::remove_all(host, error);
  printLog("[fs] delete %s\n", guestPath.c_str());
  return error ? kIosInvalid : kIosOk;
}

// A free name next to host for setting a destination aside during a move.
std::string asideName(const std::string& host) {
  for (unsigned n = 0;; ++n) {
    std::string candidate = host + ".replaced-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

// Moves source onto destination, replacing what is there. A file onto a
// file (or onto nothing) is one rename. Otherwise the destination is set
// aside first and only removed once the move has succeeded, so a failed
// move leaves both where they were.
bool movePath(const std::string& source, const std::string& destination) {
  struct stat st;
  const bool destinationPresent = ::lstat(destination.c_str(), &st) == 0;
  const bool destinationIsDirectory = destinationPresent && S_ISDIR(st.st_mode);
  if (!destinationPresent || (!destinationIsDirectory && !isDirectory(source)))
    return ::rename(source.c_str(), destination.c_str()) == 0;
  const std::string aside = asideName(destination);
  if (::rename(destination.c_str(), aside.c_str()) != 0) return false;
  if (::rename(source.c_str(), destination.c_str()) != 0) {
    ::rename(aside.c_str(), destination.c_str());
    return false;
  }
  std::error_code error;
  fs::remove_all(aside, error);
  return true;
}

int32_t renamePath(const std::string& source, const std::string& destination) {
  const std::string hostSource = hostPathFor(source);
  const std::string hostDestination = hostPathFor(destination);
  if (hostSource.empty() || hostDestination.empty() || isStandingNandFolder(source) ||
      isStandingNandFolder(destination))
    return kIosInvalid;
  if (!exists(hostSource)) return kIosNotFound;
  // Renaming a path onto itself changes nothing.
  const bool moved = hostSource == hostDestination || movePath(hostSource, hostDestination);
  printLog("[fs] rename %s -> %s\n", source.c_str(), destination.c_str());
  return moved ? kIosOk : kIosInvalid;
}

// The names directly inside a folder, in the host's order.
std::vector<std::string> listNames(const std::string& host) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(host, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  return names;
}

int32_t readDirectory(uint32_t inputCount, uint32_t inOutCount, uint32_t vectors) {
  const IoctlvEntry pathVector = readIoctlvVector(vectors, 0);
  const std::string guestPath = readGuestText(pathVector.address, kPathFieldSize);
  const std::string host = hostPathFor(guestPath);
  if (host.empty()) return kIosInvalid;
  if (!exists(host)) return kIosNotFound;
  if (!isDirectory(host)) return kIosInvalid;
  const std::vector<std::string> names = listNames(host);

  const IoctlvEntry countVector = readIoctlvVector(vectors, 1);
  if (inputCount == 1 && inOutCount == 1) {
    putGuestWord(countVector.address, countVector.length, uint32_t(names.size()));
    return kIosOk;
  }
  uint32_t largest = 0;
  if (const uint8_t* p = guestBuffer(countVector.address, 4))
    largest = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  const IoctlvEntry nameVector = readIoctlvVector(vectors, 2);
  uint8_t* out = guestBuffer(nameVector.address, nameVector.length);
  uint32_t copied = 0;
  uint64_t used = 0;
  if (out != nullptr) {
    for (const std::string& name : names) {
      if (copied == largest || used + name.size() + 1 > nameVector.length) break;
      std::memcpy(out + used, name.c_str(), name.size() + 1);
      used += name.size() + 1;
      ++copied;
    }
  }
  const IoctlvEntry copiedVector = readIoctlvVector(vectors, 3);
  putGuestWord(copiedVector.address, copiedVector.length, copied);
  return kIosOk;
}

}  // namespace

int32_t FsDevice::ioctl(uint32_t, uint32_t number, uint32_t input, uint32_t, uint32_t output, uint32_t, bool&) {
  switch (number) {
    case kGetStatistics:
      if (uint8_t* p = guestBuffer(output, sizeof kStatistics))
        for (size_t i = 0; i < std::size(kStatistics); ++i) putBe32(p + 4 * i, kStatistics[i]);
      return kIosOk;
    case kCreateDirectory: return createDirectory(readGuestText(input + kCreatePathOffset, kPathFieldSize));
    case kSetAttributes:
    case kShutdown: return kIosOk;
    case kGetAttributes: return getAttributes(readGuestText(input, kPathFieldSize), output);
    case kDelete: return deletePath(readGuestText(input, kPathFieldSize));
    case kRename:
      return renamePath(readGuestText(input, kPathFieldSize), readGuestText(input + kPathFieldSize, kPathFieldSize));
    case kCreateFile: return createFile(readGuestText(input + kCreatePathOffset, kPathFieldSize));
    default: printLog("[fs] unhandled ioctl %x\n", number); return kIosInvalid;
  }
}

int32_t FsDevice::ioctlv(uint32_t, uint32_t number, uint32_t inputCount, uint32_t inOutCount, uint32_t vectors,
                         bool&) {
  switch (number) {
    case kReadDirectory: return readDirectory(inputCount, inOutCount, vectors);
    case kGetUsage: {
      const IoctlvEntry first = readIoctlvVector(vectors, 1);
      const IoctlvEntry second = readIoctlvVector(vectors, 2);
      putGuestWord(first.address, first.length, 1);
      putGuestWord(second.address, second.length, 1);
      return kIosOk;
    }
    default: printLog("[fs] unhandled ioctlv %x\n", number); return kIosInvalid;
  }
}
