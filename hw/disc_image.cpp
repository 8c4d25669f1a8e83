#include "hw/disc_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "runtime/log.h"

namespace {

constexpr uint64_t kHeaderSize = 0x440;
constexpr uint64_t kSecondHeaderOffset = 0x440;
constexpr uint64_t kSecondHeaderSize = 0x2000;
constexpr uint64_t kApploaderOffset = 0x2440;
constexpr uint32_t kExecutableWordOffset = 0x420;
constexpr uint32_t kFileTableWordOffset = 0x424;
constexpr size_t kFstEntrySize = 12;

std::vector<DiscExtent> extents;
std::vector<uint8_t> discHeader;
std::vector<uint8_t> discFst;
std::vector<uint8_t> discTmd;

// extentEnds[i]: the furthest end of extents 0 .. i, for the search of the
// first extent a read needs.
std::vector<uint64_t> extentEnds;

uint64_t extentEnd(const DiscExtent& e) {
  return e.length > std::numeric_limits<uint64_t>::max() - e.discOffset ? std::numeric_limits<uint64_t>::max()
                                                                       : e.discOffset + e.length;
}

// readDiscExtent's open host file.
std::FILE* cachedFile = nullptr;
std::string cachedPath;

uint32_t readBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Opens a regular file for reading as bytes; null otherwise.
std::FILE* openFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// The file's end position, or -1.
int64_t fileSize(std::FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return ftello(f);
}

// A file's bytes; empty when it cannot be opened or is empty. A short read
// leaves zeros.
std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = openFile(path);
  if (f == nullptr) return bytes;
  int64_t size = fileSize(f);
  if (size > 0 && fseeko(f, 0, SEEK_SET) == 0) {
    bytes.resize(size_t(size));
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    (void)got;
  }
  std::fclose(f);
  return bytes;
}

void addDiscExtent(uint64_t discOffset, uint64_t length, std::string hostPath) {
  extents.push_back(DiscExtent{discOffset, length, std::move(hostPath)});
}

// Adds the extent of a file that may be missing: its length is its size.
void addExtentIfOpens(uint64_t discOffset, const std::string& path) {
  std::FILE* f = openFile(path);
  if (f == nullptr) return;
  int64_t size = fileSize(f);
  std::fclose(f);
  addDiscExtent(discOffset, uint64_t(std::max<int64_t>(size, 0)), path);
}

// A name that stays inside its directory.
bool isPlainName(const char* name, size_t length) {
  if (length == 0 || std::memchr(name, '/', length) != nullptr || std::memchr(name, '\\', length) != nullptr)
    return false;
  return !(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.');
}

// Adds an extent per file entry of the file table, depth first. False, with
// nothing added, when the table is malformed: entries past its bytes, a name
// that does not lie (with its NUL) inside the string table or is not a plain
// name, or a directory whose end index lies outside its parent.
bool walkFileTable(const std::string& filesRoot) {
  const uint8_t* table = discFst.data();
  const uint64_t size = discFst.size();
  if (size < kFstEntrySize) return false;
  const uint32_t count = readBe32(table + 8);
  const uint64_t namesStart = uint64_t(count) * kFstEntrySize;
  if (count == 0 || namesStart > size) return false;

  struct OpenDirectory {
    uint32_t end;
    std::string path;
  };
  std::vector<OpenDirectory> stack;
  std::vector<DiscExtent> files;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t* entry = table + uint64_t(i) * kFstEntrySize;
    while (!stack.empty() && stack.back().end <= i) stack.pop_back();
    const std::string& directory = stack.empty() ? filesRoot : stack.back().path;

    uint64_t nameOffset = namesStart + (readBe32(entry) & 0xFFFFFF);
    if (nameOffset >= size) return false;
    const char* name = reinterpret_cast<const char*>(table + nameOffset);
    const void* terminator = std::memchr(name, 0, size - nameOffset);
    if (terminator == nullptr) return false;
    size_t nameLength = size_t(static_cast<const char*>(terminator) - name);
    if (!isPlainName(name, nameLength)) return false;

    std::string path = directory + "/" + std::string(name, nameLength);
    if (entry[0] != 0) {
      const uint32_t end = readBe32(entry + 8);
      const uint32_t limit = stack.empty() ? count : stack.back().end;
      if (end <= i || end > limit) return false;
      stack.push_back(OpenDirectory{end, std::move(path)});
    } else {
      files.push_back(DiscExtent{uint64_t(readBe32(entry + 4)) * 4, readBe32(entry + 8), std::move(path)});
    }
  }
  extents.insert(extents.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return true;
}

void closeCachedFile() {
  if (cachedFile != nullptr) std::fclose(cachedFile);
  cachedFile = nullptr;
  cachedPath.clear();
}

}  // namespace

void mapDiscImage(const std::string& discFolder) {
  extents.clear();
  extentEnds.clear();
  closeCachedFile();

  const std::string sysFolder = discFolder + "/sys/";
  discHeader = readWholeFile(sysFolder + "boot.bin");
  discFst = readWholeFile(sysFolder + "fst.bin");
  discTmd = readWholeFile(sysFolder + "tmd.bin");
  if (discHeader.size() < kHeaderSize || discFst.empty())
    fatalError("extracted disc not found under %s", discFolder.c_str());

  const uint64_t executableOffset = uint64_t(readBe32(discHeader.data() + kExecutableWordOffset)) * 4;
  const uint64_t fileTableOffset = uint64_t(readBe32(discHeader.data() + kFileTableWordOffset)) * 4;

  addDiscExtent(0, kHeaderSize, sysFolder + "boot.bin");
  addDiscExtent(kSecondHeaderOffset, kSecondHeaderSize, sysFolder + "bi2.bin");
  addExtentIfOpens(kApploaderOffset, sysFolder + "apploader.img");
  addExtentIfOpens(executableOffset, sysFolder + "main.mlk");
  addDiscExtent(fileTableOffset, discFst.size(), sysFolder + "fst.bin");

  if (!walkFileTable(discFolder + "/files")) fatalError("extracted disc not found under %s", discFolder.c_str());

  std::stable_sort(extents.begin(), extents.end(),
                   [](const DiscExtent& a, const DiscExtent& b) { return a.discOffset < b.discOffset; });
  extentEnds.clear();
  uint64_t furthest = 0;
  for (const DiscExtent& e : extents) {
    furthest = std::max(furthest, extentEnd(e));
    extentEnds.push_back(furthest);
  }
  printLog("[disc] %zu extents mapped\n", extents.size());
}

const std::vector<DiscExtent>& discExtents() { return extents; }
const std::vector<uint8_t>& getDiscHeader() { return discHeader; }
const std::vector<uint8_t>& getDiscFst() { return discFst; }
const std::vector<uint8_t>& getDiscTmd() { return discTmd; }

void readDiscExtent(uint64_t discOffset, uint32_t length, uint8_t* destination) {
  if (length == 0) return;
  std::memset(destination, 0, length);
  const uint64_t end =
      discOffset > std::numeric_limits<uint64_t>::max() - length ? std::numeric_limits<uint64_t>::max()
                                                                 : discOffset + length;

  // The first extent that ends above the offset: every extent before it
  // ends at or below it (extentEnds is the running furthest end).
  const size_t first = size_t(std::upper_bound(extentEnds.begin(), extentEnds.end(), discOffset) - extentEnds.begin());
  for (auto it = extents.begin() + ptrdiff_t(first); it != extents.end() && it->discOffset < end; ++it) {
    if (it->length == 0) continue;
    const uint64_t lo = std::max(discOffset, it->discOffset);
    const uint64_t hi = std::min(extentEnd(*it), end);
    if (hi <= lo) continue;

    if (it->hostPath != cachedPath || cachedFile == nullptr) {
      closeCachedFile();
      cachedFile = openFile(it->hostPath);
      if (cachedFile == nullptr) {
        printLog("[disc] cannot open %s\n", it->hostPath.c_str());
        continue;
      }
      cachedPath = it->hostPath;
    }
    const uint64_t position = lo - it->discOffset;
    if (position > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(cachedFile, off_t(position), SEEK_SET) != 0)
      continue;
    size_t got = std::fread(destination + (lo - discOffset), 1, size_t(hi - lo), cachedFile);
    (void)got;  // bytes not delivered stay zero
  }
}
