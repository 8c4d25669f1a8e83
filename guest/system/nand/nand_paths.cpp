// Paths of the NAND file library: absolute forms against the current
// directory, names, parents and the access check.
#include <cstring>

#include "guest/system/nand/nand_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kWork = 128;  // the resolver's work buffers
constexpr char kSelfName[] = ".";
constexpr char kParentName[] = "..";
constexpr char kProtectedPrefix[] = "/shared2";    // 8 characters
constexpr char kProtectedFolder[] = "/shared2/";   // 9 characters

// Reads a guest string of at most max - 1 characters; false when longer.
bool readPath(uint32_t address, char* out, uint32_t max) {
  for (uint32_t i = 0; i < max; ++i) {
    out[i] = char(read8(address + i));
    if (out[i] == 0) return true;
  }
  out[max - 1] = 0;
  return false;
}

bool writePath(uint32_t dest, const char* text) {
  const size_t length = std::strlen(text);
  if (length > 63) return false;
  for (size_t i = 0; i <= length; ++i) write8(dest + uint32_t(i), uint8_t(text[i]));
  return true;
}

void splitPath(const char* path, char* first, char* rest) {
  const char* slash = std::strchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(first, path);
    rest[0] = 0;
    return;
  }
  std::memcpy(first, path, size_t(slash - path));
  first[slash - path] = 0;
  std::strcpy(rest, slash + 1);
}

void parentPath(char* dest, const char* path) {
  if (std::strcmp(path, "/") == 0) {
    std::strcpy(dest, "/");
    return;
  }
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return;
  if (slash == path) {
    std::strcpy(dest, "/");
  } else {
    std::memmove(dest, path, size_t(slash - path));
    dest[slash - path] = 0;
  }
}

// The resolver; false when an intermediate result does not fit.
bool resolvePath(char* dest, const char* base, const char* relative) {
  char newBase[kWork], first[kWork], rest[kWork];
  std::strcpy(newBase, base);
  std::strcpy(rest, relative);
  while (rest[0] != 0) {
    char remainder[kWork];
    splitPath(rest, first, remainder);
    if (std::strcmp(first, kSelfName) == 0) {
    } else if (std::strcmp(first, kParentName) == 0) {
      char parent[kWork];
      std::strcpy(parent, newBase);
      parentPath(parent, newBase);
      std::strcpy(newBase, parent);
    } else if (first[0] == 0) {
      break;  // a doubled separator: the rest is dropped
    } else {
      const size_t baseLength = std::strcmp(newBase, "/") == 0 ? 0 : std::strlen(newBase);
      if (baseLength + 1 + std::strlen(first) >= kWork) return false;
      newBase[baseLength] = '/';
      std::strcpy(newBase + baseLength + 1, first);
    }
    std::strcpy(rest, remainder);
  }
  std::strcpy(dest, newBase);
  return true;
}

}  // namespace

uint32_t nandText(uint32_t slot, const char* value) {
  const uint32_t address = kNandTexts + 0x40 * slot;
  uint32_t i = 0;
  for (; value[i] != 0; ++i) write8(address + i, uint8_t(value[i]));
  write8(address + i, 0);
  return address;
}

bool makeAbsoluteNandPath(uint32_t dest, uint32_t path) {
  char text[kWork];
  if (!readPath(path, text, kWork)) return false;
  if (text[0] == 0) return writePath(dest, "");
  if (text[0] == '/') {
    const size_t length = std::strlen(text);
    if (length > 1 && text[length - 1] == '/') text[length - 1] = 0;
    return writePath(dest, text);
  }
  char base[kWork], resolved[kWork];
  readPath(kNandCurrentDir, base, 64);
  return resolvePath(resolved, base, text) && writePath(dest, resolved);
}

bool isProtectedNandPath(uint32_t path) {
  for (uint32_t i = 0; i < 8; ++i)
    if (read8(path + i) != uint8_t(kProtectedPrefix[i])) return false;
  return true;
}

bool isInsideProtectedNandPath(uint32_t path) {
  for (uint32_t i = 0; i < 9; ++i)
    if (read8(path + i) != uint8_t(kProtectedFolder[i])) return false;
  return read8(path + 9) != 0;
}

void nandPathName(uint32_t dest, uint32_t path) {
  char text[kWork];
  readPath(path, text, kWork);
  if (std::strcmp(text, "/") == 0) {
    write8(dest, 0);
    return;
  }
  const char* slash = std::strrchr(text, '/');
  const char* name = slash == nullptr ? text : slash + 1;
  uint32_t i = 0;
  for (; name[i] != 0 && i < 12; ++i) write8(dest + i, uint8_t(name[i]));
  write8(dest + i, 0);
}

void nandPathDirectory(uint32_t dest, uint32_t path) {
  char text[kWork], parent[kWork];
  if (!readPath(path, text, kWork) || std::strchr(text, '/') == nullptr) return;
  parentPath(parent, text);
  writePath(dest, parent);
}
