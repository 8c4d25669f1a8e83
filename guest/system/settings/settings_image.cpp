// The settings image: the empty image, the item parser, the name table and
// validation with the rebuilding of the name slots.
#include "guest/system/settings/settings_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kHeaderMagic = 0x53437630;  // "SCv0"
constexpr uint32_t kFooterMagic = 0x53436564;  // "SCed"
constexpr uint32_t kNameRecords = 35;

struct SettingNameEntry {
  const char* name;
  uint32_t index;
};

// The names the store reaches by slot index; the list ends with a record
// without a name.
constexpr SettingNameEntry kSettingNameTable[kNameRecords] = {
    {"IPL.CB", 0},    {"IPL.AR", 1},    {"IPL.NIK", 2},   {"IPL.SADR", 3},  {"IPL.PC", 4},
    {"IPL.DH", 5},    {"IPL.SSV", 6},   {"IPL.CD", 7},    {"IPL.UPT", 8},   {"IPL.IDL", 9},
    {"IPL.INC", 10},  {"IPL.LNG", 11},  {"IPL.FRC", 12},  {"NET.WCFG", 13}, {"IPL.PGS", 14},
    {"IPL.E60", 15},  {"NET.CTPC", 16}, {"IPL.SND", 17},  {"WWW.RST", 18},  {"BT.CDIF", 19},
    {"IPL.EULA", 20}, {"IPL.DUR", 21},  {"IPL.TID", 22},  {"IPL.ARN", 23},  {"NET.CFG", 24},
    {"NET.PROF", 25}, {"IPL.CDIR", 26}, {"IPL.MRD", 27},  {"BT.DINF", 28},  {"BT.SENS", 29},
    {"BT.SPKV", 30},  {"BT.MOT", 31},   {"BT.BAR", 32},   {"ZVRT.MOVIE", 33}, {nullptr, 0},
};

struct Info {
  static constexpr uint32_t kValue = 0;
  static constexpr GuestField<uint8_t> type{8};
  static constexpr GuestField<uint8_t> arrayFlag{9};
  static constexpr GuestField<uint32_t> nameLength{12};
  static constexpr GuestField<uint32_t> dataSize{16};
  static constexpr GuestField<uint32_t> name{20};
  static constexpr GuestField<uint32_t> data{24};
  static constexpr GuestField<uint32_t> totalSize{28};
};

}  // namespace

const char* settingSlotName(uint32_t slot) {
  for (uint32_t r = 0; r < kNameRecords && kSettingNameTable[r].name != nullptr; ++r)
    if (kSettingNameTable[r].index == slot) return kSettingNameTable[r].name;
  return nullptr;
}

void buildEmptySettingsImage(uint32_t image) {
  for (uint32_t i = 0; i < kSettingsImageSize; i += 4) write32(image + i, 0);
  write32(image, kHeaderMagic);
  write16(image + 6, 8);
  write32(image + 0x3FFC, kFooterMagic);
}

uint32_t parseSettingItem(uint32_t item, uint32_t info) {
  for (uint32_t i = 0; i < 32; i += 4) write32(info + i, 0);
  const uint8_t header = read8(item);
  const uint32_t nameLength = (header & 0x1F) + 1u;
  uint32_t p = item + 1 + nameLength;
  uint32_t size = 0, lengthBytes = 0;
  switch (header & 0xE0) {
    case 0x80: size = 2; break;
    case 0xA0: size = 4; break;
    case 0xC0: size = 8; break;
    case 0x60:
    case 0xE0: size = 1; break;
    case 0x40:
      size = read8(p) + 1u;
      p += 1;
      lengthBytes = 1;
      break;
    case 0x20:
      size = read16(p) + 1u;
      p += 2;
      lengthBytes = 2;
      break;
    default:
      Info::nameLength.set(info, nameLength);
      Info::name.set(info, item + 1);
      Info::data.set(info, p);
      return 0;
  }
  Info::nameLength.set(info, nameLength);
  Info::dataSize.set(info, size);
  Info::name.set(info, item + 1);
  Info::data.set(info, p);
  if ((header & 0xE0) == 0x40 || (header & 0xE0) == 0x20) {
    Info::arrayFlag.set(info, 0x40);
  } else {
    Info::type.set(info, uint8_t(header & 0xE0));
    for (uint32_t i = 0; i < size; ++i) write8(info + Info::kValue + i, read8(p + i));
  }
  Info::totalSize.set(info, nameLength + size + lengthBytes + 1);
  return 1;
}

uint32_t validateSettingsImage(uint32_t image, uint32_t length) {
  if (length < 12 || length > kSettingsImageSize) return 2;
  write32(kSettingNameCount, kNameRecords);
  if (read32(image) != kHeaderMagic || read32(image + length - 4) != kFooterMagic) return 2;
  if (length < kSettingsImageSize) {
    for (uint32_t i = length - 4; i < kSettingsImageSize; ++i) write8(image + i, 0);
    write32(image + 0x3FFC, kFooterMagic);
  }
  const uint32_t n = read16(image + 4);
  uint32_t expected = 2 * n + 8;
  // The parser's info lives in the host data area: nothing else reads it.
  const uint32_t info = kSettingsTexts + 0x180;
  for (uint32_t i = 0; i < n; ++i) {
    if (expected > length || 6 + 2 * i > length) return 2;
    if (read16(image + 6 + 2 * i) != expected) return 2;
    // An item header must lie inside the image before it is parsed.
    if (expected >= kSettingsImageSize || parseSettingItem(image + expected, info) != 1) return 2;
    expected += Info::totalSize.get(info);
  }
  if (expected > length || 6 + 2 * n > length || read16(image + 6 + 2 * n) != expected) return 2;
  if (expected > kSettingsSlotArea) return 2;
  for (uint32_t i = 0; i < 68; ++i) write8(image + kSettingsSlotArea + i, 0);
  for (uint32_t r = 0; r < kNameRecords && kSettingNameTable[r].name != nullptr; ++r) {
    const char* name = kSettingNameTable[r].name;
    uint32_t nameLength = 0;
    while (name[nameLength] != 0) ++nameLength;
    uint32_t offset = 2 * n + 8;
    for (uint32_t i = 0; i < n; ++i) {
      parseSettingItem(image + offset, info);
      bool same = Info::nameLength.get(info) == nameLength;
      for (uint32_t c = 0; same && c < nameLength; ++c) same = read8(Info::name.get(info) + c) == uint8_t(name[c]);
      if (same) {
        write16(image + 0x3FFA - 2 * kSettingNameTable[r].index, uint16_t(6 + 2 * i));
        break;
      }
      offset += Info::totalSize.get(info);
    }
  }
  write32(kSettingsItemCount, n);
  write32(kSettingsSlotBase, 0x3FFA);
  write32(kSettingsFreeBytes, kSettingsSlotArea - expected);
  return 0;
}
