#include "hw/sysconf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hw/ios_device.h"
#include "runtime/log.h"

namespace {

constexpr char kSettingTxt[] =
    "AREA=EUR\r\nMODEL=ZRM-001(EUR)\r\nDVD=0\r\nMPCH=0x7FFE\r\nCODE=LEH\r\nSERNO=123456789\r\nVIDEO=PAL\r\nGAME=EU\r\n";
static_assert(sizeof kSettingTxt - 1 == 97);

constexpr char kSysconfPath[] = "/shared2/sys/SYSCONF";
constexpr char kSettingTxtPath[] = "/title/00000001/00000002/data/setting.txt";

enum SysconfType { kLargeArray = 1, kSmallArray = 2, kByte = 3, kWord = 5, kFlag = 7 };

using Bytes = std::vector<uint8_t>;

Bytes word(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The paired-device list: one remote, in both lists.
Bytes pairedDevices() {
  constexpr size_t kRecordSize = 70;
  constexpr uint8_t kAddress[6] = {0x11, 0x02, 0x19, 0x79, 0x00, 0x00};
  constexpr char kName[] = "Morvenda ZRM-CNT-01";
  Bytes data(1121, 0);
  data[0] = 1;
  for (size_t record : {size_t(1), size_t(1 + 10 * kRecordSize)}) {
    std::memcpy(&data[record], kAddress, sizeof kAddress);
    std::memcpy(&data[record + 6], kName, sizeof kName - 1);
  }
  return data;
}

// The console nickname "Qel" in UTF-16 big-endian, with its length.
Bytes nickname() {
  Bytes data(24, 0);
  const char name[] = "Qel";
  for (size_t i = 0; i < 3; ++i) data[2 * i + 1] = uint8_t(name[i]);
  data[23] = 3;
  return data;
}

Bytes withByte(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  Bytes data(size, 0);
  for (auto [at, value] : bytes) data[at] = value;
  return data;
}

std::vector<SysconfEntry> defaultEntries() {
  return {
      {kLargeArray, "BT.DINF", pairedDevices()},
      {kLargeArray, "BT.CDIF", Bytes(2064, 0)},
      {kWord, "BT.SENS", word(3)},
      {kByte, "BT.BAR", {1}},
      {kByte, "BT.SPKV", {0x58}},
      {kByte, "BT.MOT", {1}},
      {kSmallArray, "IPL.NIK", nickname()},
      {kByte, "IPL.LNG", {1}},
      {kLargeArray, "IPL.SADR", withByte(4104, {{0, 0x6E}})},
      {kSmallArray, "IPL.PC", withByte(74, {{1, 0x04}, {2, 0x14}})},
      {kWord, "IPL.CB", {0x0F, 0x11, 0x14, 0xA6}},
      {kByte, "IPL.AR", {1}},
      {kByte, "IPL.SSV", {0}},
      {kFlag, "IPL.CD", {1}},
      {kFlag, "IPL.CD2", {1}},
      {kFlag, "IPL.EULA", {1}},
      {kByte, "IPL.UPT", {2}},
      {kByte, "IPL.PGS", {1}},
      {kByte, "IPL.E60", {1}},
      {kByte, "IPL.DH", {0}},
      {kByte, "IPL.SND", {1}},
      {kWord, "IPL.INC", word(8)},
      {kWord, "IPL.FRC", word(0x28)},
      {kSmallArray, "IPL.IDL", {0x00, 0x01}},
      {kWord, "NET.WCFG", word(1)},
      {kWord, "NET.CTPC", word(0)},
      {kByte, "WWW.RST", {0}},
      {kFlag, "ZVRT.MOVIE", {1}},
  };
}

void putBe16(Bytes& image, size_t at, size_t value) {
  image[at] = uint8_t(value >> 8);
  image[at + 1] = uint8_t(value);
}

std::string asideName(const std::string& path) {
  for (unsigned n = 0;; ++n) {
    std::string candidate = path + ".bad" + (n == 0 ? "" : std::to_string(n));
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

// Writes the bytes to a temporary file next to path and renames it into
// place; false (and no file left behind) when any step fails.
bool writeFileInPlace(const std::string& path, const Bytes& bytes) {
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// What lies at a default file's path.
enum class Found { Nothing, Sound, Damaged };

Found inspect(const std::string& path, bool (*sound)(const Bytes&), size_t size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Found::Nothing;
  if (!S_ISREG(st.st_mode)) return Found::Sound;  // not ours to judge
  if (uint64_t(st.st_size) != size) return Found::Damaged;
  Bytes bytes(size);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Found::Sound;  // cannot tell: leave it
  const bool read = std::fread(bytes.data(), 1, size, f) == size;
  std::fclose(f);
  if (!read) return Found::Sound;
  return sound(bytes) ? Found::Sound : Found::Damaged;
}

bool sysconfSound(const Bytes& b) {
  return std::memcmp(b.data(), "SCv0", 4) == 0 && std::memcmp(b.data() + kSysconfSize - 4, "SCed", 4) == 0;
}
bool settingTxtSound(const Bytes&) { return true; }

// Writes a default file when it is missing or damaged; true when written.
bool provideDefault(const std::string& path, const Bytes& bytes, bool (*sound)(const Bytes&)) {
  switch (inspect(path, sound, bytes.size())) {
    case Found::Sound: return false;
    case Found::Damaged: {
      const std::string aside = asideName(path);
      if (std::rename(path.c_str(), aside.c_str()) != 0) return false;
      printLog("[nand] %s was damaged; kept as %s\n", path.c_str(), aside.c_str());
      break;
    }
    case Found::Nothing: break;
  }
  return writeFileInPlace(path, bytes);
}

}  // namespace

void scrambleSettingTxt(std::vector<uint8_t>& bytes, uint32_t key) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<uint8_t>(std::rotl(key, int(i % 32)));
}

std::vector<uint8_t> buildSettingTxt() {
  std::vector<uint8_t> bytes(kSettingTxtSize, 0);
  std::memcpy(bytes.data(), kSettingTxt, sizeof kSettingTxt - 1);
  scrambleSettingTxt(bytes, kSettingTxtKey);
  return bytes;
}

std::vector<uint8_t> buildDefaultSysconf() {
  const std::vector<SysconfEntry> entries = defaultEntries();
  Bytes image(kSysconfSize, 0);
  std::memcpy(image.data(), "SCv0", 4);
  const size_t n = entries.size();
  putBe16(image, 4, n);
  size_t pos = 2 * n + 8;
  for (size_t i = 0; i < n; ++i) {
    const SysconfEntry& e = entries[i];
    putBe16(image, 6 + 2 * i, pos);
    image[pos++] = uint8_t(e.type * 32 + int(e.name.size()) - 1);
    std::memcpy(&image[pos], e.name.data(), e.name.size());
    pos += e.name.size();
    if (e.type == kSmallArray) {
      image[pos++] = uint8_t(e.data.size() - 1);
    } else if (e.type == kLargeArray) {
      putBe16(image, pos, e.data.size() - 1);
      pos += 2;
    }
    std::memcpy(&image[pos], e.data.data(), e.data.size());
    pos += e.data.size();
  }
  putBe16(image, 6 + 2 * n, pos);
  std::memcpy(&image[kSysconfSize - 4], "SCed", 4);
  return image;
}

void writeDefaultSysconf() {
  const std::string sysconf = hostPathFor(kSysconfPath);
  if (!sysconf.empty() && provideDefault(sysconf, buildDefaultSysconf(), sysconfSound))
    printLog("[nand] wrote default SYSCONF\n");

  const std::string settingTxt = hostPathFor(kSettingTxtPath);
  if (settingTxt.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(settingTxt).parent_path(), error);
  provideDefault(settingTxt, buildSettingTxt(), settingTxtSound);
}
