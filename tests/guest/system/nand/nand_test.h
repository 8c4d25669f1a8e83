// The NAND library's fixture: the file-system fixture with the library's
// table installed and, on request, the library started.
#pragma once

#include "guest/system/nand/nand_records.h"
#include "tests/guest/system/fs/fs_test.h"

extern const GuestFunctionTable guest_nand_guestTable;

namespace nand_test {

using namespace fs_test;

inline constexpr uint32_t kInitNandLibrary = 0x800eac28;
inline constexpr uint32_t kOpenNandFile = 0x800e99ec;
inline constexpr uint32_t kOpenNandFileNoCheck = 0x800e9a78;
inline constexpr uint32_t kCloseNandFile = 0x800e9c6c;
inline constexpr uint32_t kReadNandFile = 0x800e8c78;
inline constexpr uint32_t kReadNandFileAsync = 0x800e8ce0;
inline constexpr uint32_t kWriteNandFile = 0x800e8d58;
inline constexpr uint32_t kWriteNandFileAsync = 0x800e8dc0;
inline constexpr uint32_t kSeekNandFile = 0x800e8e38;
inline constexpr uint32_t kSeekNandFileAsync = 0x800e8ed8;
inline constexpr uint32_t kGetNandFileLength = 0x800e93ac;
inline constexpr uint32_t kGetNandFileLengthAsync = 0x800e94a8;
inline constexpr uint32_t kCreateNandFile = 0x800e8910;
inline constexpr uint32_t kCreateNandFileNoCheck = 0x800e8984;
inline constexpr uint32_t kCreateNandFileAsync = 0x800e89f8;
inline constexpr uint32_t kCreateNandDirNoCheck = 0x800e90b4;
inline constexpr uint32_t kCreateNandDirAsync = 0x800e9128;
inline constexpr uint32_t kDeleteNandFile = 0x800e8a70;
inline constexpr uint32_t kDeleteNandFileAsync = 0x800e8bb8;
inline constexpr uint32_t kMoveNandFile = 0x800e9348;
inline constexpr uint32_t kGetNandAttributes = 0x800e97e0;
inline constexpr uint32_t kGetNandPathType = 0x800eb404;
inline constexpr uint32_t kGetNandCurrentDir = 0x800eaf74;
inline constexpr uint32_t kGetNandHomeDir = 0x800eaff0;
inline constexpr uint32_t kRegisterShutdown = 0x800f2b20;
inline constexpr uint32_t kReportVersion = 0x800ecd18;
inline constexpr uint32_t kReadTimeBase64 = 0x800f52dc;

inline constexpr uint32_t kInfo = 0x80208000;    // NandFileInfo
inline constexpr uint32_t kBlock = 0x80208100;   // NandRequestBlock
inline constexpr uint32_t kNandCallback = 0x80010300;

class NandTest : public FsTest {
 protected:
  std::vector<std::pair<int32_t, uint32_t>> nandCompletions;
  uint32_t shutdownRecord = 0;
  void SetUp() override {
    FsTest::SetUp();
    installTable(guest_nand_guestTable);
    installFake(kRegisterShutdown, [this](GuestCpuContext& c) { shutdownRecord = c.r[3]; });
    installFake(kReportVersion, [](GuestCpuContext&) {});
    installFake(kNandCallback,
                [this](GuestCpuContext& c) { nandCompletions.emplace_back(int32_t(c.r[3]), c.r[4]); });
  }
  void startNand() {
    ASSERT_EQ(startIpc(), 0);
    ASSERT_EQ(int32_t(call(kInitNandLibrary)), 0);
  }
  std::string homeDir() const { return readGuestText(kNandHomeDir, 64); }
  static std::string readGuestText(uint32_t address, uint32_t max) {
    std::string text;
    for (uint32_t i = 0; i < max && memRead8(address + i) != 0; ++i) text += char(memRead8(address + i));
    return text;
  }
};

}  // namespace nand_test
