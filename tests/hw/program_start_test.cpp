// The whole program in a child process: start-up maps a small disc, the
// device reset installs the hardware and prepares the NAND folder, and the
// entry function talks to the I/O OS through the mailbox registers as the
// game does, then asks the state manager to shut down.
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
using Bytes = std::vector<uint8_t>;

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void putWord(Bytes& bytes, size_t offset, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[offset + size_t(k)] = uint8_t(value >> (24 - 8 * k));
}

fs::path dumpPath;

constexpr uint32_t kBlock = 0x80100000;
constexpr uint32_t kPath = 0x80101000;
constexpr uint32_t kData = 0x80102000;
constexpr uint32_t kIdentity = 0x80103000;
constexpr uint32_t kInput = 0x80104000;

// One request, sent and answered through the mailbox registers.
int32_t request(uint32_t command, int32_t fd, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                uint32_t a4 = 0) {
  write32(kBlock, command);
  write32(kBlock + 8, uint32_t(fd));
  const uint32_t args[] = {a0, a1, a2, a3, a4};
  for (uint32_t i = 0; i < 5; ++i) write32(kBlock + 0x0C + 4 * i, args[i]);
  write32(0xCD000034, 0x40000000);
  write32(0xCD000000, kBlock & 0x1FFFFFFF);
  write32(0xCD000004, 0x31);
  write32(0xCD000004, 0x32);
  write32(0xCD000030, 0x40000000);
  write32(0xCD000004, 0x34);
  write32(0xCD000030, 0x40000000);
  return int32_t(read32(kBlock + 4));
}

int32_t open(const char* path, uint32_t mode) {
  for (size_t i = 0;; ++i) {
    write8(kPath + uint32_t(i), uint8_t(path[i]));
    if (path[i] == 0) break;
  }
  return request(1, 0, kPath, mode);
}

void nandEntry(GuestCpuContext&) {
  const int32_t sysconf = open("/shared2/sys/SYSCONF", 1);
  const int32_t got = request(3, sysconf, kData, 4);
  const int32_t di = open("/dev/di", 0);
  write8(kInput, 0x70);
  const int32_t identity = request(6, di, 0x12, kInput, 0x20, kIdentity, 0x20);
  Bytes dump;
  for (int32_t v : {sysconf, got, di, identity}) dump.push_back(uint8_t(v));
  for (uint32_t i = 0; i < 4; ++i) dump.push_back(read8(kData + i));
  for (uint32_t i = 0; i < 6; ++i) dump.push_back(read8(kIdentity + i));
  writeFile(dumpPath, dump);

  const int32_t stm = open("/dev/stm/immediate", 0);
  request(6, stm, 0x2003);
  writeFile(dumpPath, {0xFF});  // not reached
}

const GuestFunctionEntry entries[] = {{kGuestEntry, nandEntry}};
const GuestFunctionTable table{entries, 1, nullptr, 0};

class ProgramStart : public ::testing::Test {
 protected:
  fs::path root;

  void SetUp() override {
    root = fs::temp_directory_path() / "zandoro-program-start";
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    dumpPath = root / "dump.bin";

    Bytes boot(0x440, 0);
    const char id[] = "QMVTZ1";
    std::copy(id, id + 6, boot.begin());
    putWord(boot, 0x420, 0x2800);
    putWord(boot, 0x424, 0x4000);
    writeFile(root / "disc/sys/boot.bin", boot);
    Bytes fst(13, 0);
    fst[0] = 1;
    putWord(fst, 8, 1);
    writeFile(root / "disc/sys/fst.bin", fst);
    Bytes image(0x110, 0);
    putWord(image, 0x00, 0x100);
    putWord(image, 0x48, 0x80004000);
    putWord(image, 0x90, 16);
    putWord(image, 0xE0, 0x80004000);
    writeFile(root / "disc/sys/main.mlk", image);
  }
  void TearDown() override { fs::remove_all(root); }

  int run() {
    setenv("ZANDORO_NO_MSGBOX", "1", 1);
    unsetenv("ZANDORO_WATCHDOG");
    if (chdir(root.c_str()) != 0) return 99;
    StartupOptions options;
    options.executablePath = (root / "bin" / "zandoro").string();
    options.functions = &table;
    return programMain(options);
  }
};

TEST_F(ProgramStart, ServesTheNandAndTheDiscAndShutsDownCleanly) {
  EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "\\[stm\\] reset/shutdown requested \\(2003\\)");

  const Bytes dump = readFile(dumpPath);
  ASSERT_EQ(dump.size(), 14u);
  EXPECT_EQ(dump[0], 1);  // descriptor of SYSCONF
  EXPECT_EQ(dump[1], 4);
  EXPECT_EQ(dump[2], 2);
  EXPECT_EQ(dump[3], 1);  // disc commands answer 1
  EXPECT_EQ(std::string(dump.begin() + 4, dump.begin() + 8), "SCv0");
  EXPECT_EQ(std::string(dump.begin() + 8, dump.end()), "QMVTZ1");
  EXPECT_TRUE(fs::is_directory(root / "nand/title/00010000/514d5654/data"));
  EXPECT_TRUE(fs::is_directory(root / "nand/tmp"));
  EXPECT_TRUE(fs::is_regular_file(root / "nand/title/00000001/00000002/data/setting.txt"));

  std::ifstream in(root / "zandoro.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[nand] wrote default SYSCONF\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ios] open(\"/shared2/sys/SYSCONF\", 1) -> 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[stm] reset/shutdown requested (2003)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("main returned"), std::string::npos) << log;
}

}  // namespace
