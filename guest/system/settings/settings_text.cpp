// The settings text: NAME=value lines in the 256-byte text area of low
// memory, scrambled with a rotating key shared with the host's writer.
#include "guest/system/settings/settings_records.h"
#include "hw/sysconf.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kTextArea = 0x80003800;
constexpr uint32_t kTextSize = 256;

uint32_t rotateLeft(uint32_t key) { return key << 1 | key >> 31; }

}  // namespace

// findSettingsTextField(name, buffer, size) -> 1 when the field was found
// and its value with its terminating 0 fits, else 0.
GUEST_FUNCTION(0x800f880c, findSettingsTextField) {
  const uint32_t name = ctx.r[3], buffer = ctx.r[4], size = ctx.r[5];
  uint32_t key = kSettingTxtKey;
  uint32_t matched = 0;
  uint32_t found = kTextSize;
  for (uint32_t j = 0; j < kTextSize; ++j, key = rotateLeft(key)) {
    const uint8_t stored = memRead8(kTextArea + j);
    if (stored == 0) continue;
    const uint8_t plain = uint8_t(stored ^ (key & 0xFF));
    const uint8_t wanted = read8(name + matched);
    if (wanted == 0 && plain == '=') {
      found = j;
      break;
    }
    // Past the whole name only '=' matches; a space would otherwise pass
    // the case-blind compare with the terminator.
    matched = wanted != 0 && ((wanted ^ plain) & 0xDF) == 0 ? matched + 1 : 0;
  }
  uint32_t result = 0;
  if (found < kTextSize) {
    key = rotateLeft(key);
    uint32_t n = 0;
    for (uint32_t j = found + 1; j < kTextSize && n < size; ++j, key = rotateLeft(key)) {
      const uint8_t stored = memRead8(kTextArea + j);
      uint8_t c = stored == 0 ? 0 : uint8_t(stored ^ (key & 0xFF));
      if (c == 0x0D || c == 0x0A) c = 0;
      write8(buffer + n, c);
      ++n;
      if (c == 0) {
        result = 1;
        break;
      }
    }
  }
  ctx.r[3] = result;
}

namespace {

// The region codes of the settings text: value byte and text.
struct SettingsTextCode {
  int8_t value;
  char text[4];
};
constexpr SettingsTextCode kTextCodes[] = {
    {0, "JPN"}, {1, "USA"}, {2, "EUR"}, {3, "AUS"}, {4, "KOR"}, {5, "CHN"}, {-1, ""},
};

}  // namespace

int32_t lookupSettingsTextCode(GuestCpuContext& ctx) {
  const uint32_t name = kSettingsTexts + 0x1E0;
  const uint32_t buffer = kSettingsTexts + 0x1F0;
  const char field[] = "AREA";
  for (uint32_t i = 0; i < sizeof field; ++i) write8(name + i, uint8_t(field[i]));
  const uint32_t lr = ctx.lr;
  ctx.r[3] = name;
  ctx.r[4] = buffer;
  ctx.r[5] = 4;
  findSettingsTextField(ctx);
  ctx.lr = lr;
  if (ctx.r[3] == 0) return -1;
  for (const SettingsTextCode& code : kTextCodes) {
    if (code.value == -1) break;
    bool same = true;
    for (uint32_t i = 0; same && i < 4; ++i) {
      same = read8(buffer + i) == uint8_t(code.text[i]);
      if (code.text[i] == 0) break;
    }
    if (same) return code.value;
  }
  return -1;
}
