#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/startup.h"
#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;

// A main.mlk image built section by section.
struct ExecutableImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100, 0);

  void word(uint32_t offset, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[offset + k] = uint8_t(value >> (24 - 8 * k));
  }
  // Appends the section's bytes and records it in the header.
  void section(int index, uint32_t address, const std::vector<uint8_t>& data) {
    word(0x00 + 4 * index, uint32_t(bytes.size()));
    word(0x48 + 4 * index, address);
    word(0x90 + 4 * index, uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  void bss(uint32_t address, uint32_t size) {
    word(0xD8, address);
    word(0xDC, size);
  }
};

class StartupTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
  }
};

TEST_F(StartupTest, SectionsLoadAndBssClearsAroundDataSections) {
  ExecutableImage image;
  image.section(0, 0x80004000, {1, 2, 3, 4});
  image.section(7, 0x80100010, {9, 9, 9, 9});  // a data section inside the BSS
  image.bss(0x80100000, 0x40);
  image.word(0xE0, 0x80004000);
  for (uint32_t a = 0x80100000; a < 0x80100040; ++a) memWrite8(a, 0xEE);
  memWrite8(0x80100040, 0xEE);  // just past the BSS

  EXPECT_EQ(loadExecutable(image.bytes, 0x100), 0x80004000u);
  EXPECT_EQ(harness::readBytes(0x80004000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(harness::readBytes(0x80100010, 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  EXPECT_EQ(memRead8(0x8010000F), 0);
  EXPECT_EQ(memRead8(0x80100014), 0);
  EXPECT_EQ(memRead8(0x8010003F), 0);
  EXPECT_EQ(memRead8(0x80100040), 0xEE);
}

TEST_F(StartupTest, AbsentSectionsAreSkippedWhateverTheirFields) {
  ExecutableImage image;
  image.word(0x00 + 4 * 3, 0xFFFFFFF0);  // garbage offset and address, size 0
  image.word(0x48 + 4 * 3, 0x12345678);
  image.section(0, 0x80004000, {7});
  EXPECT_EQ(loadExecutable(image.bytes, 0x100), 0u);
  EXPECT_EQ(memRead8(0x80004000), 7);
}

TEST_F(StartupTest, MalformedHeadersAreFatalBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(ExecutableImage&)> make;
    uint32_t fstSize;
    const char* message;
  };
  const Case cases[] = {
      {"file range past the end",
       [](ExecutableImage& i) {
         i.section(0, 0x80004000, {1, 2});
         i.word(0x90, 0x100);
       },
       0x100, "main.mlk: section 0 (file offset 00000100, size 00000100) lies outside the file"},
      {"file range wrapping",
       [](ExecutableImage& i) {
         i.section(1, 0x80004000, {1, 2});
         i.word(0x04, 0xFFFFFFFF);
       },
       0x100, "main.mlk: section 1 (file offset ffffffff, size 00000002) lies outside the file"},
      {"guest range past main memory",
       [](ExecutableImage& i) { i.section(8, 0x817FFFFE, {1, 2, 3, 4}); }, 0x100,
       "main.mlk: section 8 (address 817ffffe, size 00000004) lies outside guest memory"},
      {"guest range in the register space",
       [](ExecutableImage& i) { i.section(2, 0xCC000000, {1}); }, 0x100,
       "main.mlk: section 2 (address cc000000, size 00000001) lies outside guest memory"},
      {"BSS wrapping the address space",
       [](ExecutableImage& i) { i.bss(0xFFFFFF00, 0x200); }, 0x100,
       "main.mlk: BSS (address ffffff00, size 00000200) lies outside guest memory"},
      {"file table over the image",
       [](ExecutableImage& i) { i.section(7, 0x81700000, std::vector<uint8_t>(0x100, 1)); }, 0x100000,
       "fst.bin: a file table of 1048576 bytes does not fit above the loaded image"},
      {"file table larger than memory", [](ExecutableImage&) {}, 0x02000000,
       "fst.bin: a file table of 33554432 bytes does not fit above the loaded image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutableImage image;
    c.make(image);
    memWrite8(0x80004000, 0x5A);
    EXPECT_GUEST_FATAL(loadExecutable(image.bytes, c.fstSize), c.message);
    EXPECT_EQ(memRead8(0x80004000), 0x5A);
  }
}

TEST_F(StartupTest, BootInformation) {
  std::vector<uint8_t> header(0x440);
  for (size_t i = 0; i < header.size(); ++i) header[i] = uint8_t(i + 0x40);
  std::vector<uint8_t> fst(100, 0xF5);
  std::vector<uint8_t> setting(256);
  for (size_t i = 0; i < 256; ++i) setting[i] = uint8_t(255 - i);
  memWrite32(0x80001000, 0xFFFFFFFF);  // low memory is cleared first

  writeBootInformation(header, fst, setting, 0x0123456789ABCDEFull);

  const uint32_t fstAddress = (0x817FEC60 - 100) & ~31u;
  EXPECT_EQ(fileTableAddress(100), fstAddress);
  EXPECT_EQ(harness::readBytes(0x80000000, 32), std::vector<uint8_t>(header.begin(), header.begin() + 32));
  const std::pair<uint32_t, uint32_t> words[] = {
      {0x80000020, 0x0D15EA5E}, {0x80000028, 0x01800000}, {0x8000002C, 0x23},       {0x80000034, fstAddress},
      {0x80000038, fstAddress}, {0x8000003C, 100},        {0x800000CC, 1},          {0x800000EC, 0x81800000},
      {0x800000F4, 0},          {0x800000F8, 243000000},  {0x800000FC, 729000000},  {0x80003110, fstAddress},
      {0x80003120, 0x93400000}, {0x80003124, 0x90000800}, {0x8000315C, 0x80800113}, {0x80003184, 0x00000080},
      {0x80003198, 0x03E00000}, {0x80001000, 0},
  };
  for (auto [address, value] : words) EXPECT_EQ(memRead32(address), value) << std::hex << address;
  EXPECT_EQ(memRead16(0x800030E0), 0x0006);
  EXPECT_EQ(memRead16(0x800030E6), 0x8201);
  EXPECT_EQ(memRead8(0x80003184), 0x00);  // the boot type byte the guest reads
  EXPECT_EQ(memRead64(0x800030D8), 0x0123456789ABCDEFull);
  EXPECT_EQ(harness::readBytes(0x80003180, 4), std::vector<uint8_t>(header.begin(), header.begin() + 4));
  EXPECT_EQ(harness::readBytes(fstAddress, 100), fst);
  EXPECT_EQ(harness::readBytes(0x80003800, 256), setting);
}

TEST(StartupRoot, FoundFromTheExecutableUpToThreeFoldersUp) {
  fs::path base = fs::temp_directory_path() / ("zandoro-root-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "X" / "bin" / "tools");
  fs::create_directories(base / "X" / "disc" / "sys");
  std::ofstream(base / "X" / "disc" / "sys" / "boot.bin") << "x";
  EXPECT_EQ(findRootFolder((base / "X" / "bin" / "tools" / "zandoro").string()), (base / "X").string());
  EXPECT_EQ(findRootFolder((base / "X" / "zandoro").string()), (base / "X").string());

  // Four folders up is too far: the current folder is the root.
  fs::create_directories(base / "X" / "a" / "b" / "c" / "d");
  EXPECT_EQ(findRootFolder((base / "X" / "a" / "b" / "c" / "d" / "zandoro").string()),
            fs::current_path().string());
  fs::remove_all(base);
}

TEST(StartupWatchdog, SecondsParseStrictly) {
  struct Case {
    const char* value;
    uint32_t seconds;
  };
  const Case cases[] = {{"5", 5}, {"1", 1}, {"", 1}, {"0", 1}, {"-3", 1}, {"5s", 1}, {" 5", 1}, {"4294967", 4294967},
                        {"4294968", 1}, {"99999999999999999999", 1}};
  for (const Case& c : cases) EXPECT_EQ(parseWatchdogSeconds(c.value), c.seconds) << '"' << c.value << '"';
}

}  // namespace
