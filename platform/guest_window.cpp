#include "platform/guest_window.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

uint8_t* reserveAddressSpace(uint64_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

int createMemoryObject(const char* name, uint64_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool mapMemoryObject(int object, uint8_t* at, uint64_t size) {
  void* p = mmap(at, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, object, 0);
  return p == at;
}

bool commitPrivate(uint8_t* at, uint64_t size) {
  void* p = mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return p == at;
}

bool zeroMemoryObject(int object, uint64_t size) {
  return fallocate(object, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0;
}

bool zeroPrivate(uint8_t* at, uint64_t size) { return madvise(at, size, MADV_DONTNEED) == 0; }

unsigned long lastErrorCode() { return static_cast<unsigned long>(errno); }

}  // namespace platform
