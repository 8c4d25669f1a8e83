// Settings items: slot lookup, typed getters and setters over the image,
// item creation and deletion, and the per-setting readers and writers.
#include "guest/system/settings/callees.h"
#include "guest/system/settings/settings_records.h"
#include "runtime/guest.h"

namespace {

using C = SettingsControl;
constexpr uint32_t kImage = C::kImage;
constexpr uint32_t kSite = 0x800f787c;
// The parser's info: nothing outside the store reads it.
constexpr uint32_t kInfo = kSettingsTexts + 0x1A0;
constexpr uint32_t kLocal = kSettingsTexts + 0x1C0;  // readers' 8-byte destination

uint32_t disable(GuestCpuContext& ctx) { return guestCall(ctx, kDisableInterrupts, kSite); }
void restore(GuestCpuContext& ctx, uint32_t state) { guestCall(ctx, kRestoreInterrupts, kSite, state); }

uint32_t infoType() { return read8(kInfo + 8); }
bool infoArray() { return read8(kInfo + 9) == 0x40; }
uint32_t infoSize() { return read32(kInfo + 16); }
uint32_t infoData() { return read32(kInfo + 24); }

// The item of a slot parsed into kInfo; false when missing.
bool lookup(uint32_t slot) {
  const uint32_t base = read32(kSettingsSlotBase);
  if (slot >= read32(kSettingNameCount) || base == 0) return false;
  const uint32_t e = read16(kImage + base - 2 * slot);
  if (e == 0) return false;
  return parseSettingItem(kImage + read16(kImage + e), kInfo) == 1;
}

void copyBytes(uint32_t dest, uint32_t source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) write8(dest + i, read8(source + i));
}
void moveBytes(uint32_t dest, uint32_t source, uint32_t count) {
  if (dest < source) {
    for (uint32_t i = 0; i < count; ++i) write8(dest + i, read8(source + i));
  } else {
    for (uint32_t i = count; i > 0; --i) write8(dest + i - 1, read8(source + i - 1));
  }
}

uint32_t getTyped(GuestCpuContext& ctx, uint32_t dest, uint32_t slot, uint32_t type) {
  const uint32_t state = disable(ctx);
  uint32_t result = 0;
  if (lookup(slot) && infoType() == type) {
    copyBytes(dest, infoData(), infoSize());
    result = 1;
  }
  restore(ctx, state);
  return result;
}

uint32_t createItem(uint32_t slot, uint32_t type, uint32_t source, uint32_t size) {
  const uint32_t n = read32(kSettingsItemCount);
  if (slot >= read32(kSettingNameCount) || source == 0 || n > 0xFFFE || read32(kSettingsSlotBase) == 0) return 0;
  uint32_t lengthBytes = 0;
  switch (type) {
    case 0xA0: size = 4; break;
    case 0xC0: size = 8; break;
    case 0x80: size = 2; break;
    case 0x60:
    case 0xE0: size = 1; break;
    case 0x40:
      if (size < 1 || size > 65536) return 0;
      if (size > 256) {
        type = 0x20;
        lengthBytes = 2;
      } else {
        lengthBytes = 1;
      }
      break;
    default: return 0;
  }
  const char* name = settingSlotName(slot);
  if (name == nullptr) return 0;
  uint32_t nameLength = 0;
  while (name[nameLength] != 0) ++nameLength;
  if (nameLength > 32 || nameLength == 0) return 0;
  const uint32_t itemSize = 1 + nameLength + lengthBytes + size;
  if (read32(kSettingsFreeBytes) < itemSize + 2) return 0;
  const uint32_t first = read16(kImage + 6);
  const uint32_t end = read16(kImage + 6 + 2 * n);
  moveBytes(kImage + first + 2, kImage + first, end - first);
  for (uint32_t i = 0; i <= n; ++i) write16(kImage + 6 + 2 * i, uint16_t(read16(kImage + 6 + 2 * i) + 2));
  uint32_t p = kImage + read16(kImage + 6 + 2 * n);
  write8(p++, uint8_t((nameLength - 1) | type));
  for (uint32_t i = 0; i < nameLength; ++i) write8(p++, uint8_t(name[i]));
  if (lengthBytes == 1) write8(p++, uint8_t(size - 1));
  if (lengthBytes == 2) {
    write16(p, uint16_t(size - 1));
    p += 2;
  }
  copyBytes(p, source, size);
  write16(kImage + read32(kSettingsSlotBase) - 2 * slot, uint16_t(6 + 2 * n));
  write16(kImage + 6 + 2 * (n + 1), uint16_t(read16(kImage + 6 + 2 * n) + itemSize));
  write32(kSettingsItemCount, n + 1);
  write16(kImage + 4, uint16_t(n + 1));
  write32(kSettingsFreeBytes, read32(kSettingsFreeBytes) - itemSize - 2);
  write8(kSettingsDirty, 1);
  return 1;
}

void deleteItem(uint32_t slot) {
  const uint32_t base = read32(kSettingsSlotBase);
  const uint32_t n = read32(kSettingsItemCount);
  if (slot >= read32(kSettingNameCount) || base == 0 || n == 0) return;
  const uint32_t e = read16(kImage + base - 2 * slot);
  if (e == 0) return;
  const uint32_t off = read16(kImage + e);
  const uint32_t size = read16(kImage + e + 2) - off;
  const uint32_t end = read16(kImage + 6 + 2 * n);
  moveBytes(kImage + e, kImage + e + 2, off - (e + 2));
  for (uint32_t i = n; i > 0; --i) {
    const uint32_t at = 6 + 2 * (i - 1);
    const uint32_t value = read16(kImage + at);
    write16(kImage + at, uint16_t(at < e ? value - 2 : value - size - 2));
  }
  moveBytes(kImage + off - 2, kImage + off + size, end - (off + size));
  for (uint32_t i = end - size - 2; i < end; ++i) write8(kImage + i, 0);
  for (uint32_t k = 0; k < 34; ++k) {
    const uint32_t at = kImage + base - 2 * k;
    const uint32_t value = read16(at);
    if (value > e) write16(at, uint16_t(value - 2)); else if (value == e) write16(at, 0);
  }
  write32(kSettingsFreeBytes, read32(kSettingsFreeBytes) + size + 2);
  write8(kSettingsDirty, 1);
  write32(kSettingsItemCount, n - 1);
  write16(kImage + 4, uint16_t(n - 1));
}

uint32_t setArray(GuestCpuContext& ctx, uint32_t source, uint32_t size, uint32_t slot) {
  if (source == 0) return 0;
  const uint32_t state = disable(ctx);
  uint32_t result;
  const bool found = lookup(slot);
  if (found && infoArray() && infoSize() == size) {
    bool same = true;
    for (uint32_t i = 0; same && i < size; ++i) same = read8(infoData() + i) == read8(source + i);
    if (!same) {
      copyBytes(infoData(), source, size);
      write8(kSettingsDirty, 1);
    }
    result = 1;
  } else {
    if (found) deleteItem(slot);
    result = createItem(slot, 0x40, source, size);
  }
  restore(ctx, state);
  return result;
}

uint32_t setScalar(GuestCpuContext& ctx, uint32_t source, uint32_t slot, uint32_t type) {
  const uint32_t state = disable(ctx);
  uint32_t result;
  const bool found = lookup(slot);
  if (found && infoType() == type) {
    bool same = true;
    for (uint32_t i = 0; same && i < infoSize(); ++i) same = read8(infoData() + i) == read8(source + i);
    if (!same) {
      copyBytes(infoData(), source, infoSize());
      write8(kSettingsDirty, 1);
    }
    result = 1;
  } else {
    if (found) deleteItem(slot);
    result = createItem(slot, type, source, 0);
  }
  restore(ctx, state);
  return result;
}

// A byte reader: the stored byte, or the default when missing.
uint32_t readByte(GuestCpuContext& ctx, uint32_t slot, uint32_t missing, bool& found) {
  found = getTyped(ctx, kLocal, slot, 0x60) == 1;
  return found ? read8(kLocal) : missing;
}
uint32_t readFlag(GuestCpuContext& ctx, uint32_t slot, uint32_t missing) {
  bool found;
  const uint32_t value = readByte(ctx, slot, missing, found);
  return found ? (value == 1 ? 1 : 0) : missing;
}
uint32_t writeByte(GuestCpuContext& ctx, uint32_t value, uint32_t slot) {
  write8(kLocal, uint8_t(value));
  return setScalar(ctx, kLocal, slot, 0x60);
}

}  // namespace

// getArraySetting(destination, size, slot) -> 1 or 0.
GUEST_FUNCTION(0x800f787c, getArraySetting) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t dest = ctx.r[3], size = ctx.r[4], slot = ctx.r[5];
  uint32_t result = 0;
  if (dest != 0) {
    const uint32_t state = disable(ctx);
    if (lookup(slot) && infoArray() && infoSize() == size) {
      copyBytes(dest, infoData(), size);
      result = 1;
    }
    restore(ctx, state);
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// setArraySetting(source, size, slot) -> 1 when the image holds the value.
GUEST_FUNCTION(0x800f795c, setArraySetting) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = setArray(ctx, ctx.r[3], ctx.r[4], ctx.r[5]);
  frame.leave(ctx);
}

uint32_t getWordSetting(GuestCpuContext& ctx, uint32_t dest, uint32_t slot) { return getTyped(ctx, dest, slot, 0xA0); }
uint32_t settingsCreateItem(uint32_t slot, uint32_t type, uint32_t source, uint32_t size) {
  return createItem(slot, type, source, size);
}
void settingsDeleteItem(uint32_t slot) { deleteItem(slot); }

GUEST_FUNCTION(0x800f8640, readSettingItem0) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = getWordSetting(ctx, kLocal, 0) == 1 ? read32(kLocal) : 0x0B49D800u;
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f83a0, readSettingItem1) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = readFlag(ctx, 1, 0);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f83f4, readSettingItem5) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  bool found;
  int32_t value = int8_t(readByte(ctx, 5, 0, found));
  if (value < -32) value = -32;
  if (value > 32) value = 32;
  ctx.r[3] = uint32_t(int32_t(int8_t(value & ~1)));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f8468, readSettingItem6) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = readFlag(ctx, 6, 0);
  frame.leave(ctx);
}

// readSettingItem9(destination) -> the getter's result (2 bytes).
GUEST_FUNCTION(0x800f84bc, readSettingItem9) {
  ctx.r[4] = 2;
  ctx.r[5] = 9;
  getArraySetting(ctx);
}

GUEST_FUNCTION(0x800f8534, readSettingItem14) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = readFlag(ctx, 14, 0);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f8588, readSettingItem15) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = readFlag(ctx, 15, 1);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f85dc, readSettingItem17) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  bool found;
  const uint32_t value = readByte(ctx, 17, 1, found);
  ctx.r[3] = value <= 2 ? value : 1;
  frame.leave(ctx);
}

// readBtDeviceListSetting(destination) -> the getter's result (1,121 bytes).
GUEST_FUNCTION(0x800f8680, readBtDeviceListSetting) {
  ctx.r[4] = 1121;
  ctx.r[5] = 28;
  getArraySetting(ctx);
}

// writeBtDeviceListSetting(source) -> the setter's result.
GUEST_FUNCTION(0x800f868c, writeBtDeviceListSetting) {
  ctx.r[4] = 1121;
  ctx.r[5] = 28;
  setArraySetting(ctx);
}

GUEST_FUNCTION(0x800f8698, readSettingItem29) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t value = 2;
  if (getWordSetting(ctx, kLocal, 29) == 1) {
    value = read32(kLocal);
    value = value == 0 ? 1 : (value > 5 ? 5 : value);
  }
  ctx.r[3] = value;
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f8700, readSettingItem31) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = readFlag(ctx, 31, 1);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f8754, writeSettingItem31) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = writeByte(ctx, ctx.r[3], 31);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f875c, readSettingItem32) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = readFlag(ctx, 32, 0);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f87b0, readSettingItem30) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  bool found;
  const uint32_t value = readByte(ctx, 30, 89, found);
  ctx.r[3] = value >= 128 ? 127 : value;
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f8804, writeSettingItem30) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = writeByte(ctx, ctx.r[3], 30);
  frame.leave(ctx);
}

// readSettingItem11: the stored byte (0..9, larger values give 1); when
// missing, the settings text decides: code 0 gives 0, anything else 1.
GUEST_FUNCTION(0x800f84c8, readSettingItem11) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  bool found;
  uint32_t value = readByte(ctx, 11, 0, found);
  if (found) {
    value = value > 9 ? 1 : value;
  } else {
    value = lookupSettingsTextCode(ctx) == 0 ? 0 : 1;
  }
  ctx.r[3] = value;
  frame.leave(ctx);
}
