#include "hw/sysconf.h"
#include "tests/hw/ios_fixture.h"

namespace {

using namespace ios_test;

class NandPathsTest : public IosTest {};

TEST_F(NandPathsTest, GuestPathsMapOneToOneUnderTheNandFolder) {
  EXPECT_EQ(hostPathFor("/shared2/sys/SYSCONF"), nandRoot + "/shared2/sys/SYSCONF");
  EXPECT_EQ(hostPathFor("/title/00010000/514d5654/data/save.bin"),
            nandRoot + "/title/00010000/514d5654/data/save.bin");
  EXPECT_EQ(hostPathFor("/Mixed Case/a.b..c/...x"), nandRoot + "/Mixed Case/a.b..c/...x");
  EXPECT_EQ(hostPathFor("/"), nandRoot);
}

TEST_F(NandPathsTest, PathsThatCouldLeaveTheFolderAreRefused) {
  const char* const refused[] = {
      "",        "tmp",      "..",      "/..",          "/../x",       "/tmp/..",   "/tmp/../..", "/./tmp",
      "/tmp/.",  "//tmp",    "/tmp//x", "/tmp/",        "/a\nb",       "/a\x7f",    "/\x01",      "/tmp/../../etc/passwd",
  };
  for (const char* path : refused) EXPECT_EQ(hostPathFor(path), "") << '"' << path << '"';

  nandRoot.clear();
  EXPECT_EQ(hostPathFor("/tmp"), "");
}

TEST_F(NandPathsTest, FactoryServesTheListedDevicePathsOnly) {
  struct Case {
    const char* path;
    int32_t result;
    bool device;
  };
  const Case cases[] = {
      {"/dev/fs", 0, true},         {"/dev/es", 0, true},          {"/dev/di", 0, true},
      {"/dev/stm/immediate", 0, true}, {"/dev/stm/eventhook", 0, true}, {"/dev/fs/", -6, false},
      {"/dev/usb/oh1/57e/305", -6, false},  // no Bluetooth controller plugged in
      {"/dev/other", -6, false},    {"/DEV/FS", -106, false},      {"/x/dev/fs", -106, false},
      {"/../../etc/passwd", -101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int32_t result = 1;
    std::unique_ptr<IosDevice> device = openDevice(c.path, 0, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(device != nullptr, c.device);
  }
}

TEST_F(NandPathsTest, LayoutMakesTheStandingFoldersAndTheDefaultFiles) {
  ensureNandLayout();
  for (const char* folder : {"/title/00010000/514d5654/data", "/shared2/sys", "/tmp"})
    EXPECT_TRUE(fs::is_directory(host(folder))) << folder;
  EXPECT_EQ(readHostFile(host("/shared2/sys/SYSCONF")), buildDefaultSysconf());
  EXPECT_EQ(readHostFile(host("/title/00000001/00000002/data/setting.txt")), buildSettingTxt());
  EXPECT_EQ(harness::loggedText(), "[nand] wrote default SYSCONF\n");

  for (const char* folder : {"/", "/title", "/title/00010000/514d5654/data", "/shared2/sys", "/tmp"})
    EXPECT_TRUE(isStandingNandFolder(folder)) << folder;
  EXPECT_FALSE(isStandingNandFolder("/tmp/x"));
  EXPECT_FALSE(isStandingNandFolder("/title/00010000/514d5654/data/save"));
}

TEST_F(NandPathsTest, LayoutWithoutANandFolderTouchesNothing) {
  nandRoot.clear();
  ensureNandLayout();
  EXPECT_EQ(harness::loggedText(), "");
  EXPECT_FALSE(fs::exists("/shared2/sys/SYSCONF.tmp"));
}

}  // namespace
