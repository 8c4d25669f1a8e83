// The file-system client's fixture: the IPC fixture with the client's
// table installed and the client started.
#pragma once

#include "guest/system/fs/fs_client.h"
#include "tests/guest/system/ipc/ipc_test.h"

extern const GuestFunctionTable guest_fs_guestTable;

namespace fs_test {

using namespace ipc_test;

inline constexpr uint32_t kReport = 0x80183c58;
inline constexpr uint32_t kPaths = 0x80206000;  // 0x80 apart
inline constexpr uint32_t kVars = 0x80207000;   // result variables

class FsTest : public IpcTest {
 protected:
  int reports = 0;
  void SetUp() override {
    IpcTest::SetUp();
    installTable(guest_fs_guestTable);
    installFake(kGetIpcBufferLow, [](GuestCpuContext& c) { c.r[3] = memRead32(kIpcBufferLow); });
    installFake(kReport, [this](GuestCpuContext&) { ++reports; });
  }
  static uint32_t path(uint32_t slot, const std::string& text) {
    harness::writeString(kPaths + 0x80 * slot, text);
    return kPaths + 0x80 * slot;
  }
  void start() {
    ASSERT_EQ(startIpc(), 0);
    ASSERT_EQ(fsInit(ctx), 0);
  }
};

}  // namespace fs_test
