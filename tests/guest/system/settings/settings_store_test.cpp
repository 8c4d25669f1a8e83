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

// Items: readers, writers, create and delete on the store's own image.
class SettingsItemTest : public SettingsTest {
 protected:
  void loadImage(const Bytes& file) {
    harness::writeBytes(SettingsControl::kImage, file);
    ASSERT_EQ(validateSettingsImage(SettingsControl::kImage, 0x4000), 0u);
    memWrite8(kSettingsDirty, 0);
  }
  static uint16_t entry(uint32_t i) { return memRead16(SettingsControl::kImage + 6 + 2 * i); }
};

TEST_F(SettingsItemTest, ReadersGiveTheirDefaultsBeforeTheLoad) {
  const std::pair<uint32_t, uint32_t> defaults[] = {
      {0x800f8640, 0x0B49D800}, {0x800f83a0, 0}, {0x800f83f4, 0}, {0x800f8468, 0},  {0x800f8534, 0},
      {0x800f8588, 1},          {0x800f85dc, 1}, {0x800f8698, 2}, {0x800f8700, 1},  {0x800f875c, 0},
      {0x800f87b0, 89}};
  for (const auto& [address, value] : defaults) EXPECT_EQ(call(address), value) << std::hex << address;
  EXPECT_EQ(call(0x800f8804, 5u), 0u);  // writers fail
  EXPECT_EQ(call(0x800f84bc, kBuffer), 0u);
}

TEST_F(SettingsItemTest, ReadersClampTheirValues) {
  Bytes word29{0xA6, 'B', 'T', '.', 'S', 'E', 'N', 'S', 0xFF, 0xFF, 0xFF, 0xFF};
  loadImage(settingsFile({byteItem("BT.SPKV", 200), byteItem("IPL.SND", 3), byteItem("IPL.DH", uint8_t(-31)),
                          word29, byteItem("IPL.LNG", 12), byteItem("BT.MOT", 7)}));
  EXPECT_EQ(call(0x800f87b0), 127u);
  EXPECT_EQ(call(0x800f85dc), 1u);
  EXPECT_EQ(int32_t(call(0x800f83f4)), -32);
  EXPECT_EQ(call(0x800f8698), 5u);
  EXPECT_EQ(call(0x800f84c8), 1u);
  EXPECT_EQ(call(0x800f8700), 0u);
}

TEST_F(SettingsItemTest, LanguageFallsBackToTheSettingsText) {
  loadImage(settingsFile({}));
  const std::pair<std::string, uint32_t> cases[] = {{"AREA=JPN\r\n", 0}, {"AREA=EUR\r\n", 1}, {"X=1\r\n", 1}};
  for (const auto& [plain, expected] : cases) {
    std::vector<uint8_t> bytes(256, 0);
    std::copy(plain.begin(), plain.end(), bytes.begin());
    std::vector<uint8_t> scrambled = bytes;
    scrambleSettingTxt(scrambled, kSettingTxtKey);
    for (uint32_t i = 0; i < 256; ++i) memWrite8(0x80003800 + i, bytes[i] == 0 ? 0 : scrambled[i]);
    EXPECT_EQ(call(0x800f84c8), expected) << plain;
  }
}

TEST_F(SettingsItemTest, WritersCreateReplaceAndKeepEqualValues) {
  loadImage(settingsFile({}));
  harness::writeBytes(kBuffer, Bytes(1121, 0x5A));
  EXPECT_EQ(call(0x800f868c, kBuffer), 1u);  // a 1,121-byte list
  const uint32_t item = SettingsControl::kImage + entry(0);
  EXPECT_EQ(memRead8(item), 0x20u | 6u);
  EXPECT_EQ(memRead16(item + 8), 0x0460u);
  EXPECT_EQ(memRead8(kSettingsDirty), 1u);
  memWrite8(kSettingsDirty, 0);
  EXPECT_EQ(call(0x800f868c, kBuffer), 1u);  // equal: nothing changes
  EXPECT_EQ(memRead8(kSettingsDirty), 0u);
  EXPECT_EQ(call(0x800f8680, kOutput), 1u);
  EXPECT_EQ(harness::readBytes(kOutput, 4), (Bytes{0x5A, 0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(call(0x800f8804, 40u), 1u);
  EXPECT_EQ(call(0x800f87b0), 40u);
  EXPECT_EQ(memRead32(kSettingsItemCount), 2u);
  EXPECT_EQ(memRead32(kSettingsFreeBytes), 16304u - (1 + 7 + 2 + 1121 + 2) - (1 + 7 + 1 + 2));
}

TEST_F(SettingsItemTest, AByteOverAWordItemReplacesIt) {
  Bytes word{0xA5, 'B', 'T', '.', 'M', 'O', 'T', 0, 0, 0, 1};
  loadImage(settingsFile({byteItem("IPL.AR", 1), word, byteItem("IPL.SND", 2)}));
  EXPECT_EQ(call(0x800f8754, 1u), 1u);
  EXPECT_EQ(memRead32(kSettingsItemCount), 3u);
  EXPECT_EQ(call(0x800f8700), 1u);
  EXPECT_EQ(call(0x800f83a0), 1u);
  EXPECT_EQ(call(0x800f85dc), 2u);
  // The new byte item is last, the others contiguous from 2 * 3 + 8.
  EXPECT_EQ(entry(0), 14u);
  EXPECT_EQ(memRead8(SettingsControl::kImage + entry(2)), 0x65u);
  EXPECT_EQ(validateSettingsImage(SettingsControl::kImage, 0x4000), 0u);
}

TEST_F(SettingsItemTest, DeletingTheFirstOfThree) {
  loadImage(settingsFile({byteItem("IPL.AR", 1), byteItem("IPL.SND", 2), byteItem("BT.MOT", 1)}));
  const uint32_t end = entry(3);
  settingsDeleteItem(1);
  EXPECT_EQ(memRead16(SettingsControl::kImage + 4), 2u);
  EXPECT_EQ(entry(0), 12u);
  EXPECT_EQ(entry(2), end - 2 - 8);
  for (uint32_t i = entry(2); i < end; ++i) EXPECT_EQ(memRead8(SettingsControl::kImage + i), 0u) << i;
  EXPECT_EQ(call(0x800f83a0), 0u);
  EXPECT_EQ(call(0x800f85dc), 2u);
  EXPECT_EQ(call(0x800f8700), 1u);
}

TEST_F(SettingsItemTest, CreateRefusesBadTypesAndSizes) {
  loadImage(settingsFile({}));
  EXPECT_EQ(settingsCreateItem(28, 0x20, kBuffer, 10), 0u);
  EXPECT_EQ(settingsCreateItem(28, 0x40, kBuffer, 0), 0u);
  EXPECT_EQ(settingsCreateItem(28, 0x40, kBuffer, 65537), 0u);
  EXPECT_EQ(settingsCreateItem(28, 0x40, kBuffer, 256), 1u);
  EXPECT_EQ(memRead8(SettingsControl::kImage + entry(0)), 0x40u | 6u);
  EXPECT_EQ(settingsCreateItem(27, 0x40, kBuffer, 257), 1u);
  EXPECT_EQ(memRead8(SettingsControl::kImage + entry(1)) & 0xE0, 0x20u);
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

namespace {

using namespace nand_test;

constexpr uint32_t kWriteStateRecord = 0x800f66d8;
constexpr uint32_t kReadStateRecord = 0x800f67bc;
const std::string kStateFile = "/title/00000001/00000002/data/state.dat";

class StateRecordTest : public NandTest {
 protected:
  void SetUp() override {
    NandTest::SetUp();
    installTable(guest_settings_guestTable);
    startNand();
  }
};

TEST_F(StateRecordTest, WrittenRecordReadsBack) {
  EXPECT_EQ(call(kWriteStateRecord, kBuffer), 0u);  // writing never creates the file
  writeHostFile(host(kStateFile), Bytes(32, 0));
  for (uint32_t i = 0; i < 8; ++i) memWrite32(kBuffer + 4 * i, 0x90000000u + i);
  EXPECT_EQ(call(kWriteStateRecord, kBuffer), 1u);
  EXPECT_EQ(memRead32(kBuffer), 0x90000000u);  // the caller's record is not changed
  EXPECT_EQ(call(kReadStateRecord, kOutput), 1u);
  uint32_t sum = 0;
  for (uint32_t i = 1; i < 8; ++i) {
    EXPECT_EQ(memRead32(kOutput + 4 * i), 0x90000000u + i);
    sum += 0x90000000u + i;
  }
  EXPECT_EQ(memRead32(kOutput), sum);
}

TEST_F(StateRecordTest, ShortAndDamagedFilesReadAsZeros) {
  harness::writeBytes(kOutput, Bytes(32, 0xEE));
  EXPECT_EQ(call(kReadStateRecord, kOutput), 0u);  // missing
  EXPECT_EQ(harness::readBytes(kOutput, 32), Bytes(32, 0));
  writeHostFile(host(kStateFile), Bytes(31, 1));
  harness::writeBytes(kOutput, Bytes(32, 0xEE));
  EXPECT_EQ(call(kReadStateRecord, kOutput), 0u);
  EXPECT_EQ(harness::readBytes(kOutput, 32), Bytes(32, 0));
  EXPECT_FALSE(fs::exists(host(kStateFile)));
  writeHostFile(host(kStateFile), Bytes(32, 1));
  EXPECT_EQ(call(kReadStateRecord, kOutput), 0u);
  EXPECT_TRUE(fs::exists(host(kStateFile)));
}

}  // namespace

namespace {

using namespace nand_test;

constexpr uint32_t kSaveSettings = 0x800f7e4c;
constexpr uint32_t kSaveCallback = 0x80010400;
const std::string kSysconf = "/shared2/sys/SYSCONF";

class SaveTest : public SettingsTest {
 protected:
  std::vector<int32_t> saves;
  void SetUp() override {
    SettingsTest::SetUp();
    installFake(kSaveCallback, [this](GuestCpuContext& c) { saves.push_back(int32_t(c.r[3])); });
  }
  void loadDefault() {
    writeHostFile(host(kSysconf), buildDefaultSysconf());
    ASSERT_EQ(load(), 0);
  }
  void save() {
    call(kSaveSettings, kSaveCallback);
    drain();
  }
};

TEST_F(SaveTest, NothingChangedSavesAtOnce) {
  loadDefault();
  const auto before = fs::last_write_time(host(kSysconf));
  harness::clearLoggedText();
  call(kSaveSettings, kSaveCallback);
  EXPECT_EQ(saves, (std::vector<int32_t>{0}));
  EXPECT_EQ(harness::loggedText().find("open"), std::string::npos);
  EXPECT_EQ(fs::last_write_time(host(kSysconf)), before);
}

TEST_F(SaveTest, RefusedWhileLoading) {
  ASSERT_EQ(startIpc(), 0);
  call(0x800f6a3c);
  call(kSaveSettings, kSaveCallback);  // state 1
  drain();
  call(kSaveSettings, kSaveCallback);  // state 3
  EXPECT_EQ(saves, (std::vector<int32_t>{1, 2}));
}

TEST_F(SaveTest, AChangedValueReachesTheFile) {
  loadDefault();
  ASSERT_EQ(call(0x800f8804, 33u), 1u);
  save();
  EXPECT_EQ(saves, (std::vector<int32_t>{0}));
  EXPECT_EQ(memRead8(kSettingsDirty), 0u);
  // A fresh load sees the new value.
  memWrite8(kSettingsInitialised, 0);
  memWrite32(kNandLibraryState, 2);
  call(0x800f6a3c);
  drain();
  ASSERT_EQ(call(kPollSettingsLoad), 0u);
  EXPECT_EQ(call(0x800f87b0), 33u);
  save();
  EXPECT_EQ(saves.back(), 0);
}

TEST_F(SaveTest, TheSpaceCheckLeavesTheStoreAlone) {
  loadDefault();
  const uint32_t items = memRead32(kSettingsItemCount);
  EXPECT_EQ(call(0x800eb958, 1u, 1u, kVars), 0u);
  EXPECT_EQ(memRead32(kSettingsItemCount), items);
  EXPECT_EQ(call(kPollSettingsLoad), 0u);
}

TEST_F(SaveTest, AMissingFileAndDirectoryAreCreated) {
  ASSERT_EQ(load(), 0);  // no file: the empty image
  ASSERT_EQ(call(0x800f8804, 50u), 1u);
  fs::remove_all(host("/shared2/sys"));
  save();
  EXPECT_EQ(saves, (std::vector<int32_t>{0}));
  EXPECT_EQ(readHostFile(host(kSysconf)).size(), 0x4000u);
}

TEST_F(SaveTest, AFailedOpenLeavesTheStoreFailedAndDirty) {
  loadDefault();
  ASSERT_EQ(call(0x800f8804, 20u), 1u);
  installFake(0x817F0224, [](GuestCpuContext& c) { c.r[3] = uint32_t(-3); });  // the open cannot start
  save();
  EXPECT_EQ(saves, (std::vector<int32_t>{2}));
  EXPECT_EQ(memRead8(kSettingsDirty), 1u);
  EXPECT_EQ(call(kPollSettingsLoad), 2u);
  call(kSaveSettings, kSaveCallback);
  EXPECT_EQ(saves.back(), 2);
}

}  // namespace
