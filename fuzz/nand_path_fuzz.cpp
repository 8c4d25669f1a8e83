// Fuzzes the mapping of guest NAND paths: an accepted path must map one to
// one under the NAND folder and never name anything outside it; a refused
// path maps to nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hw/ios_device.h"
#include "runtime/startup.h"

namespace {

bool plainComponents(const std::string& path) {
  if (path == "/") return true;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    std::string c = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (c.empty() || c == "." || c == "..") return false;
    for (unsigned char ch : c)
      if (ch < 0x20 || ch == 0x7F) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nandRoot = "/nonexistent-zandoro/nand";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The guest sends at most 64 bytes, up to a zero byte.
  std::string path(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  path = path.substr(0, path.find('\0'));
  const std::string host = hostPathFor(path);
  const bool acceptable = !path.empty() && path[0] == '/' && plainComponents(path);
  if (host.empty() != !acceptable) std::abort();
  if (host.empty()) return 0;
  if (host != (path == "/" ? nandRoot : nandRoot + path)) std::abort();
  // Containment: the normal form lies at or under the NAND folder.
  const std::filesystem::path normal = std::filesystem::path(host).lexically_normal();
  const std::string text = normal.string();
  if (text != nandRoot && text.rfind(nandRoot + "/", 0) != 0) std::abort();
  (void)isStandingNandFolder(path);
  return 0;
}
