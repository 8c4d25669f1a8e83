// Start-up end to end, in a child process per run: a root folder with a
// small extracted disc, the real disc image and devices, and an entry
// function that records what the guest would find in memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/guest.h"
#include "runtime/startup.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void putWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[offset + k] = uint8_t(value >> (24 - 8 * k));
}

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 | uint32_t(bytes[offset + 2]) << 8 |
         bytes[offset + 3];
}

fs::path dumpPath;

// The entry function: copies low memory and the file table out for the
// parent to check, then returns as the game's main would.
void recordingEntry(GuestCpuContext& ctx) {
  EXPECT_EQ(ctx.msr, 0x2032u);
  std::vector<uint8_t> dump(guestBase + 0x80000000u, guestBase + 0x80004000u);
  dump.insert(dump.end(), guestBase + 0x80004000u, guestBase + 0x80004010u);  // the text section
  uint32_t fstAddress = memRead32(0x80000034);
  dump.insert(dump.end(), guestBase + fstAddress, guestBase + fstAddress + memRead32(0x8000003C));
  dump.push_back(uint8_t(ctx.spr[kSprHid2] >> 24));
  writeFile(dumpPath, dump);
}

const GuestFunctionEntry entries[] = {{kGuestEntry, recordingEntry}};
const GuestFunctionTable table{entries, 1, nullptr, 0};

class StartupEndToEnd : public ::testing::Test {
 protected:
  fs::path root;

  void SetUp() override {
    // The same path in the death test's child, which runs SetUp again.
    root = fs::temp_directory_path() /
           (std::string("zandoro-start-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    dumpPath = root / "dump.bin";
  }
  void TearDown() override { fs::remove_all(root); }

  void makeDisc(const std::vector<uint8_t>& executable) {
    std::vector<uint8_t> boot(0x440, 0);
    const char id[] = "ZNDE01";
    std::copy(id, id + 6, boot.begin());
    for (int i = 6; i < 32; ++i) boot[size_t(i)] = uint8_t(0xA0 + i);
    putWord(boot, 0x420, 0x2800);  // executable at disc offset 0xA000
    putWord(boot, 0x424, 0x4000);  // file table at 0x10000
    writeFile(root / "disc/sys/boot.bin", boot);
    writeFile(root / "disc/sys/bi2.bin", std::vector<uint8_t>(0x2000, 0));
    // The root directory alone: one entry, then an empty name.
    std::vector<uint8_t> fst(13, 0);
    fst[0] = 1;
    putWord(fst, 8, 1);
    writeFile(root / "disc/sys/fst.bin", fst);
    writeFile(root / "disc/sys/main.mlk", executable);
  }

  static std::vector<uint8_t> smallExecutable() {
    std::vector<uint8_t> image(0x100, 0);
    for (uint8_t b = 0; b < 16; ++b) image.push_back(uint8_t(0x10 + b));
    putWord(image, 0x00, 0x100);       // section 0: file offset
    putWord(image, 0x48, 0x80004000);  // address
    putWord(image, 0x90, 16);          // size
    putWord(image, 0xD8, 0x80005000);  // BSS
    putWord(image, 0xDC, 0x100);
    putWord(image, 0xE0, 0x80004000);  // entry point, only logged
    return image;
  }

  int run(const fs::path& workingFolder) {
    setenv("ZANDORO_NO_MSGBOX", "1", 1);
    unsetenv("ZANDORO_WATCHDOG");
    if (chdir(workingFolder.c_str()) != 0) return 99;
    StartupOptions options;
    options.executablePath = (root / "bin" / "zandoro").string();
    options.functions = &table;
    return programMain(options);
  }
};

TEST_F(StartupEndToEnd, RunsTheEntryWithTheBootInformationInPlace) {
  makeDisc(smallExecutable());
  EXPECT_EXIT(std::exit(run(root)), ::testing::ExitedWithCode(0), "main returned");

  std::vector<uint8_t> dump = readFile(dumpPath);
  ASSERT_EQ(dump.size(), 0x4000u + 16 + 13 + 1);
  const uint32_t fstAddress = (0x817FEC60 - 13) & ~31u;
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 6), "ZNDE01");
  EXPECT_EQ(dump[31], 0xA0 + 31);
  EXPECT_EQ(wordAt(dump, 0x20), 0x0D15EA5Eu);
  EXPECT_EQ(wordAt(dump, 0x34), fstAddress);
  EXPECT_EQ(wordAt(dump, 0x3C), 13u);
  EXPECT_EQ(wordAt(dump, 0xF8), 243000000u);
  EXPECT_EQ(wordAt(dump, 0x3110), fstAddress);
  EXPECT_EQ(std::string(dump.begin() + 0x3180, dump.begin() + 0x3184), "ZNDE");
  EXPECT_EQ(wordAt(dump, 0x3184), 0x80u);
  EXPECT_EQ(dump[0x30E6], 0x82);
  EXPECT_EQ(dump[0x30E7], 0x01);
  EXPECT_NE(std::vector<uint8_t>(dump.begin() + 0x3800, dump.begin() + 0x3900), std::vector<uint8_t>(256, 0));
  EXPECT_EQ(dump[0x4000], 0x10);  // the text section
  EXPECT_EQ(dump[0x400F], 0x1F);
  EXPECT_EQ(dump[0x4010], 1);  // the file table's root entry
  EXPECT_EQ(dump.back(), 0xE0);  // HID2

  // The log begins with the root line and follows start-up's order.
  std::ifstream in(root / "zandoro.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string expected[] = {
      "Zandoro (static recompilation) - root " + root.string() + "\n",
      "guest memory reserved at ",
      "1 guest functions registered\n",
      "[disc] 4 extents mapped\n",
      "starting at 80004000\n",
      "main returned\n",
  };
  EXPECT_EQ(log.rfind(expected[0], 0), 0u) << log;
  size_t at = 0;
  for (const std::string& line : expected) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << log;
    if (found != std::string::npos) at = found + line.size();
  }
}

TEST_F(StartupEndToEnd, WithoutADiscItSaysWhereTheDiscGoesAndCreatesNothing) {
  // The root search falls back to the working folder, which holds no disc.
  fs::create_directories(root / "work");
  EXPECT_EXIT(std::exit(run(root / "work")), ::testing::ExitedWithCode(1),
              "FATAL: extracted disc not found under " + (root / "work" / "disc").string());
  EXPECT_TRUE(fs::is_empty(root / "work"));
  EXPECT_FALSE(fs::exists(root / "zandoro.log"));
}

TEST_F(StartupEndToEnd, ABrokenExecutableEndsWithAClearMessage) {
  std::vector<uint8_t> image = smallExecutable();
  putWord(image, 0x90, 0x1000);  // section 0 claims more bytes than the file has
  makeDisc(image);
  EXPECT_EXIT(std::exit(run(root)), ::testing::ExitedWithCode(1),
              "FATAL: main.mlk: section 0 \\(file offset 00000100, size 00001000\\) lies outside the file");

  makeDisc(std::vector<uint8_t>(0x80, 0));  // shorter than its header
  EXPECT_EXIT(std::exit(run(root)), ::testing::ExitedWithCode(1),
              "FATAL: cannot read " + (root / "disc/sys/main.mlk").string());
}

}  // namespace
