#include "hw/nand_file.h"

#include <sys/stat.h>

#include <limits>

#include "runtime/log.h"

namespace {

constexpr uint32_t kModeWrite = 2;
constexpr uint32_t kIoctlStatistics = 11;

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bytes a transfer may move from position on without the position
// passing the largest 32-bit value.
uint32_t transferLength(int32_t position, uint32_t length) {
  const uint32_t room = uint32_t(std::numeric_limits<int32_t>::max() - position);
  return length < room ? length : room;
}

}  // namespace

NandFile::NandFile(std::string guest, std::string host, uint32_t openMode)
    : guestPath(std::move(guest)), hostPath(std::move(host)), mode(openMode) {}

NandFile::~NandFile() {
  if (stream != nullptr) std::fclose(stream);
}

bool NandFile::open() {
  stream = std::fopen(hostPath.c_str(), (mode & kModeWrite) != 0 ? "r+b" : "rb");
  return stream != nullptr;
}

std::unique_ptr<IosDevice> openHostNandFile(const std::string& guestPath, uint32_t mode, int32_t& result) {
  std::string hostPath = hostPathFor(guestPath);
  if (hostPath.empty()) {
    result = kIosInvalid;
    return nullptr;
  }
  if (!isRegularFile(hostPath)) {
    result = kIosNotFound;
    return nullptr;
  }
  std::unique_ptr<NandFile> file(new NandFile(guestPath, std::move(hostPath), mode));
  if (!file->open()) {
    result = kIosCannotOpen;
    return nullptr;
  }
  result = kIosOk;
  return file;
}

int32_t NandFile::close() {
  if (stream == nullptr) return kIosOk;
  const int status = std::fclose(stream);
  stream = nullptr;
  return status == 0 ? kIosOk : kIosInvalid;
}

int32_t NandFile::read(uint32_t buffer, uint32_t length) {
  if (stream == nullptr) return kIosInvalid;
  length = transferLength(position, length);
  if (length == 0) return 0;
  uint8_t* destination = guestBuffer(buffer, length);
  if (destination == nullptr) return kIosInvalid;
  if (fseeko(stream, position, SEEK_SET) != 0) return kIosInvalid;
  const size_t got = std::fread(destination, 1, length, stream);
  if (got < length && std::ferror(stream)) {
    std::clearerr(stream);
    return kIosInvalid;
  }
  position += int32_t(got);
  return int32_t(got);
}

int32_t NandFile::write(uint32_t buffer, uint32_t length) {
  if (stream == nullptr) return kIosInvalid;
  if ((mode & kModeWrite) == 0) return 0;  // opened for reading only
  length = transferLength(position, length);
  if (length == 0) return 0;
  const uint8_t* source = guestBuffer(buffer, length);
  if (source == nullptr) return kIosInvalid;
  if (fseeko(stream, position, SEEK_SET) != 0) return kIosInvalid;
  const size_t put = std::fwrite(source, 1, length, stream);
  // Bytes that did not reach the file are not reported as written.
  if (std::fflush(stream) != 0 || put < length) {
    std::clearerr(stream);
    return kIosInvalid;
  }
  position += int32_t(put);
  return int32_t(put);
}

int32_t NandFile::seek(int32_t offset, int32_t whence) {
  const int64_t size = fileSize();
  int64_t target;
  switch (whence) {
    case 0: target = offset; break;
    case 1: target = int64_t(position) + offset; break;
    default: target = size + offset; break;
  }
  if (target < 0 || target > size) return kIosInvalid;
  position = int32_t(target);
  return position;
}

int32_t NandFile::ioctl(uint32_t, uint32_t number, uint32_t, uint32_t, uint32_t output, uint32_t, bool&) {
  if (number != kIoctlStatistics) {
    printLog("[ios] nand file ioctl %x\n", number);
    return kIosInvalid;
  }
  putGuestWord(output, uint32_t(fileSize()));
  putGuestWord(output + 4, uint32_t(position));
  return kIosOk;
}

int32_t NandFile::fileSize() const {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return 0;
  return int32_t(uint32_t(uint64_t(st.st_size)));
}
