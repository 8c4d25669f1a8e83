// The settings load and validation against the real NAND stack.
#include "guest/system/settings/settings_records.h"
#include "hw/sysconf.h"
#include "tests/guest/system/nand/nand_test.h"

extern const GuestFunctionTable guest_settings_guestTable;

namespace {

using namespace nand_test;

constexpr uint32_t kInitSettings = 0x800f6a3c;
constexpr uint32_t kPollSettingsLoad = 0x800f6adc;
constexpr uint32_t kImage = 0x80300000;  // a test image for validation

// A settings file: "SCv0", the items (header byte, name, data) and the
// offset table, "SCed" at size - 4.
Bytes settingsFile(const std::vector<Bytes>& items, size_t size = 0x4000) {
  Bytes file(size, 0);
  const uint32_t n = uint32_t(items.size());
  file[0] = 'S', file[1] = 'C', file[2] = 'v', file[3] = '0';
  file[4] = uint8_t(n >> 8), file[5] = uint8_t(n);
  uint32_t offset = 2 * n + 8;
  for (uint32_t i = 0; i <= n; ++i) {
    file[6 + 2 * i] = uint8_t(offset >> 8);
    file[7 + 2 * i] = uint8_t(offset);
    if (i < n) {
      std::copy(items[i].begin(), items[i].end(), file.begin() + offset);
      offset += uint32_t(items[i].size());
    }
  }
  file[size - 4] = 'S', file[size - 3] = 'C', file[size - 2] = 'e', file[size - 1] = 'd';
  return file;
}
Bytes byteItem(const std::string& name, uint8_t value) {
  Bytes item{uint8_t(0x60 | (name.size() - 1))};
  item.insert(item.end(), name.begin(), name.end());
  item.push_back(value);
  return item;
}
Bytes arrayItem(const std::string& name, uint32_t size) {  // a 0x20 array
  Bytes item{uint8_t(0x20 | (name.size() - 1))};
  item.insert(item.end(), name.begin(), name.end());
  item.push_back(uint8_t((size - 1) >> 8));
  item.push_back(uint8_t(size - 1));
  item.insert(item.end(), size, 0xAB);
  return item;
}

class SettingsTest : public NandTest {
 protected:
  void SetUp() override {
    NandTest::SetUp();
    installTable(guest_settings_guestTable);
    installFake(0x800f3e20, [](GuestCpuContext& c) { memWrite32(c.r[3], 0), memWrite32(c.r[3] + 4, 0); });
  }
  uint32_t validate(const Bytes& file, uint32_t length) {
    harness::writeBytes(kImage, Bytes(0x4000, 0x55));
    harness::writeBytes(kImage, file);
    return validateSettingsImage(kImage, length);
  }
  static uint32_t slot(uint32_t index) { return memRead16(SettingsControl::kImage + 0x3FFA - 2 * index); }
  int32_t load() {
    EXPECT_EQ(startIpc(), 0);
    call(kInitSettings);
    EXPECT_EQ(call(kPollSettingsLoad), 1u);
    drain();
    return int32_t(call(kPollSettingsLoad));
  }
};

TEST_F(SettingsTest, NoFileGivesAValidEmptyImage) {
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(memRead32(kSettingsItemCount), 0u);
  EXPECT_EQ(memRead32(kSettingsFreeBytes), 16304u);
  EXPECT_EQ(memRead32(kSettingsSlotBase), 0x3FFAu);
  EXPECT_EQ(memRead8(0x800038FF), 0u);
  EXPECT_EQ(call(kPollSettingsLoad), 0u);
}

TEST_F(SettingsTest, TheHostsDefaultFileLoads) {
  writeHostFile(host("/shared2/sys/SYSCONF"), buildDefaultSysconf());
  Bytes text(256, 0x41);
  writeHostFile(host("/title/00000001/00000002/data/setting.txt"), text);
  EXPECT_EQ(load(), 0);
  EXPECT_GT(memRead32(kSettingsItemCount), 20u);
  EXPECT_NE(slot(28), 0u);  // the paired-device list
  EXPECT_NE(slot(30), 0u);
  EXPECT_EQ(memRead8(0x800038FE), 0x41u);  // the text was read over the area
  EXPECT_EQ(memRead8(0x800038FF), 0u);     // and terminated
}

TEST_F(SettingsTest, ACorruptFileLeavesNothingAccessible) {
  Bytes file = settingsFile({byteItem("BT.MOT", 1)});
  file[7] = 9;  // entry 0 is not 2n + 8
  writeHostFile(host("/shared2/sys/SYSCONF"), file);
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(memRead32(kSettingsSlotBase), 0u);
}

TEST_F(SettingsTest, PollReportsAFailedStart) {
  ASSERT_EQ(startIpc(kAreaLow, kAreaLow + 2048 + 100), 0);
  call(kInitSettings);
  EXPECT_EQ(call(kPollSettingsLoad), 2u);
  call(kInitSettings);  // does nothing
  EXPECT_EQ(call(kPollSettingsLoad), 2u);
}

TEST_F(SettingsTest, ValidationOfShortAndOddFiles) {
  const Bytes twelve = settingsFile({}, 12);
  EXPECT_EQ(validate(twelve, 12), 0u);
  EXPECT_EQ(memRead32(kImage + 0x3FFC), 0x53436564u);
  EXPECT_EQ(memRead32(kImage + 8), 0u);  // the old footer is gone
  EXPECT_EQ(memRead32(kSettingsFreeBytes), 16304u);
  memWrite32(kSettingsFreeBytes, 77);
  EXPECT_EQ(validate(twelve, 11), 2u);
  EXPECT_EQ(validate(settingsFile({}), 16385), 2u);
  EXPECT_EQ(memRead32(kSettingsFreeBytes), 77u);  // untouched on failure
  EXPECT_EQ(validate(settingsFile({}), 0x3000), 2u);  // footer looked for at length - 4
  Bytes typeZero = settingsFile({byteItem("IPL.AR", 1)});
  typeZero[10] = 0x05;
  EXPECT_EQ(validate(typeZero, 0x4000), 2u);
}

TEST_F(SettingsTest, ItemsMustEndBeforeTheSlotArea) {
  // One 0x20 array item with a 7-character name takes 1 + 7 + 2 + size bytes.
  const uint32_t start = 2 * 1 + 8;
  const uint32_t fits = 0x3FB8 - start - (1 + 7 + 2);
  EXPECT_EQ(validate(settingsFile({arrayItem("BT.DINF", fits)}), 0x4000), 0u);
  EXPECT_EQ(memRead32(kSettingsFreeBytes), 0u);
  EXPECT_EQ(memRead16(kImage + 0x3FFA - 2 * 28), 6u);
  EXPECT_EQ(validate(settingsFile({arrayItem("BT.DINF", fits + 1)}), 0x4000), 2u);
}

TEST_F(SettingsTest, SlotsAreRebuiltAndTheFirstNameWins) {
  Bytes file = settingsFile({byteItem("X.Y", 3), byteItem("BT.MOT", 1), byteItem("BT.MOT", 0)});
  for (uint32_t i = 0x3FB8; i < 0x3FFC; ++i) file[i] = 0x77;
  EXPECT_EQ(validate(file, 0x4000), 0u);
  EXPECT_EQ(memRead16(kImage + 0x3FFA - 2 * 31), 8u);  // entry 1
  EXPECT_EQ(memRead16(kImage + 0x3FFA - 2 * 30), 0u);
  EXPECT_EQ(memRead32(kSettingsItemCount), 3u);
}

TEST_F(SettingsTest, ParserSizes) {
  const uint32_t info = 0x80310000;
  const std::tuple<Bytes, uint32_t, uint32_t> cases[] = {
      {{0x40, 'A', 0xFF}, 256, 0x40},   // small array: 256 bytes
      {{0x20, 'A', 0x04, 0x60}, 1121, 0x40},
      {{0x80, 'A', 1, 2}, 2, 0},
      {{0xA0, 'A', 1, 2, 3, 4}, 4, 0},
      {{0xC0, 'A'}, 8, 0},
      {{0xE0, 'A', 1}, 1, 0},
  };
  for (const auto& [item, size, flag] : cases) {
    harness::writeBytes(kImage, item);
    EXPECT_EQ(parseSettingItem(kImage, info), 1u);
    EXPECT_EQ(memRead32(info + 16), size);
    EXPECT_EQ(memRead8(info + 9), flag);
  }
  harness::writeBytes(kImage, {0x1F});
  EXPECT_EQ(parseSettingItem(kImage, info), 0u);
}

}  // namespace
