// Fuzzes the disc image: any file table (sys/fst.bin) over a small disc
// folder, then a few reads checked against a naive model of the extents.
// A malformed table must end in the fatal error (an exception here), never
// in a host fault, a read outside the table's bytes or a path outside the
// disc folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hw/disc_image.h"
#include "runtime/guest_memory.h"
#include "runtime/log.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Rejected {};
[[noreturn]] void reject(const char*) { throw Rejected{}; }

std::string discFolder;

void writeFile(const std::string& relative, const Bytes& bytes) {
  fs::path p = discFolder + "/" + relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

// A regular file's bytes; nothing for a folder or a missing file.
Bytes readFile(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Every extent that overlaps the range, in table order, writes the bytes its
// file has there; what no file delivers stays as it was (zero at first).
Bytes naiveRead(uint64_t offset, uint32_t length) {
  Bytes out(length, 0);
  std::map<std::string, Bytes> files;
  for (const DiscExtent& e : discExtents()) {
    auto [it, added] = files.try_emplace(e.hostPath);
    if (added) it->second = readFile(e.hostPath);
    const Bytes& content = it->second;
    for (uint64_t k = 0; k < e.length && k < content.size(); ++k) {
      const uint64_t at = e.discOffset + k;
      if (at >= offset && at - offset < length) out[at - offset] = content[k];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();  // the fatal report reads the guest registers and stack
  setFatalHandler(reject);
  std::string templ = (fs::temp_directory_path() / "zandoro-disc-fuzz-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  discFolder = templ;
  Bytes boot = pattern(0x460, 0x11);
  for (int k = 0; k < 4; ++k) boot[0x420 + k] = uint8_t(0x4000u >> (24 - 8 * k));  // executable at 0x10000
  for (int k = 0; k < 4; ++k) boot[0x424 + k] = uint8_t(0x8000u >> (24 - 8 * k));  // file table at 0x20000
  writeFile("sys/boot.bin", boot);
  writeFile("sys/bi2.bin", pattern(0x1000, 0x22));  // shorter than its extent
  writeFile("sys/apploader.img", pattern(0x80, 0x33));
  writeFile("sys/main.mlk", pattern(0x40, 0x44));
  writeFile("files/a", pattern(0x300, 0x55));
  writeFile("files/b", pattern(0x50, 0x66));
  writeFile("files/d/c", pattern(0x100, 0x77));
  writeFile("files/e", {});
  std::atexit([] { fs::remove_all(discFolder); });
  return 0;
}

// Input: one byte with the number of reads (low two bits), 8 bytes per read
// (offset word, length word), then the file table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t reads = data[0] & 3;
  if (size < 1 + 8 * reads + 1) return 0;
  const uint8_t* readSpecs = data + 1;
  writeFile("sys/fst.bin", Bytes(data + 1 + 8 * reads, data + size));
  try {
    mapDiscImage(discFolder);
  } catch (const Rejected&) {
    return 0;
  }
  for (const DiscExtent& e : discExtents())
    if (e.hostPath.rfind(discFolder + "/", 0) != 0 || e.hostPath.find("/../") != std::string::npos) std::abort();
  for (size_t r = 0; r < reads; ++r) {
    const uint64_t offset = be32(readSpecs + 8 * r) % 0x40000;
    const uint32_t length = be32(readSpecs + 8 * r + 4) % 0x1000;
    Bytes got(length, 0xEE);
    readDiscExtent(offset, length, got.data());
    if (got != naiveRead(offset, length)) std::abort();
  }
  return 0;
}
