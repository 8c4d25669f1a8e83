// Fuzzes the loader of the game executable: any header and file contents,
// any file-table size. A header that breaks the limits must end in a fatal
// error (turned into an exception here), never in a host fault or a write
// outside guest memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/log.h"
#include "runtime/startup.h"

namespace {

struct Rejected {};

[[noreturn]] void reject(const char*) { throw Rejected{}; }


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();
  setFatalHandler(reject);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + 0x100) return 0;
  uint32_t fstSize;
  std::memcpy(&fstSize, data, 4);
  std::vector<uint8_t> file(data + 4, data + size);
  try {
    loadExecutable(file, fstSize);
  } catch (const Rejected&) {
  }
  return 0;
}
