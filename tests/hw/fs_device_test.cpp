#include <algorithm>
#include <set>

#include "tests/hw/ios_fixture.h"

namespace {

using namespace ios_test;

class FsDeviceTest : public IosTest {
 protected:
  int32_t fd = 0;
  void SetUp() override {
    IosTest::SetUp();
    ensureNandLayout();
    fd = openPath("/dev/fs");
    ASSERT_EQ(fd, 1);
    harness::clearLoggedText();
  }

  // Ioctls whose input is one path at `offset` of the input buffer.
  int32_t pathIoctl(uint32_t number, const std::string& path, uint32_t offset = 0) {
    harness::writeBytes(kInput, Bytes(0x100, 0));
    harness::writeString(kInput + offset, path);
    return ioctl(fd, number, kInput, 0x100, kOutput, 0x100);
  }
  int32_t makeDirectory(const std::string& path) { return pathIoctl(3, path, 6); }
  int32_t makeFile(const std::string& path) { return pathIoctl(9, path, 6); }
  int32_t attributes(const std::string& path) { return pathIoctl(6, path); }
  int32_t remove(const std::string& path) { return pathIoctl(7, path); }
  int32_t rename(const std::string& from, const std::string& to) {
    harness::writeBytes(kInput, Bytes(0x100, 0));
    harness::writeString(kInput, from);
    harness::writeString(kInput + 64, to);
    return ioctl(fd, 8, kInput, 0x80, 0, 0);
  }
  // Directory listing: count mode with countOnly, else list mode.
  int32_t list(const std::string& path, bool countOnly, uint32_t largest = 0, uint32_t namesLength = 0x100) {
    harness::writeString(buffer(0), path);
    memWrite32(buffer(1), largest);
    harness::writeBytes(buffer(2), Bytes(0x100, 0xEE));
    memWrite32(buffer(3), 0xEEEEEEEE);
    if (countOnly) return ioctlv(fd, 4, 1, {{buffer(0), 64}, {buffer(1), 4}});
    return ioctlv(fd, 4, 2, {{buffer(0), 64}, {buffer(1), 4}, {buffer(2), namesLength}, {buffer(3), 4}});
  }
  // The names in the listing buffer.
  static std::set<std::string> listedNames(uint32_t count) {
    std::set<std::string> names;
    uint32_t at = buffer(2);
    for (uint32_t i = 0; i < count; ++i) {
      std::string name = readGuestString(at, 64);
      names.insert(name);
      at += uint32_t(name.size()) + 1;
    }
    return names;
  }
};

TEST_F(FsDeviceTest, StatisticsAreFixed) {
  EXPECT_EQ(ioctl(fd, 2, 0, 0, kOutput, 28), 0);
  const uint32_t expected[] = {16384, 24044, 7636, 16, 752, 6119, 969};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(wordAt(kOutput + 4 * i), expected[i]);
  EXPECT_EQ(ioctl(fd, 5, 0, 0, 0, 0), 0);
  EXPECT_EQ(ioctl(fd, 13, 0, 0, 0, 0), 0);
}

TEST_F(FsDeviceTest, CreatesDirectoriesAndFilesWithTheirParents) {
  EXPECT_EQ(makeDirectory("/tmp"), -105);
  EXPECT_EQ(makeDirectory("/tmp/a/b/c"), 0);
  EXPECT_TRUE(fs::is_directory(host("/tmp/a/b/c")));
  EXPECT_EQ(makeFile("/tmp/x/y/new.dat"), 0);
  EXPECT_TRUE(fs::is_regular_file(host("/tmp/x/y/new.dat")));
  EXPECT_EQ(fs::file_size(host("/tmp/x/y/new.dat")), 0u);
  EXPECT_EQ(makeFile("/tmp/x/y/new.dat"), -105);
  EXPECT_EQ(makeFile("/tmp/a"), -105);
  EXPECT_EQ(harness::loggedText(), "[fs] mkdir /tmp/a/b/c\n[fs] create /tmp/x/y/new.dat\n");
}

TEST_F(FsDeviceTest, HostFailuresAreReportedNotSuccess) {
  writeHostFile(host("/tmp/file"), {1});
  // A parent that is a file: neither the folder nor the file can be made.
  EXPECT_EQ(makeDirectory("/tmp/file/sub"), -101);
  EXPECT_EQ(makeFile("/tmp/file/sub"), -101);
  EXPECT_EQ(harness::loggedText(), "[fs] mkdir /tmp/file/sub\n[fs] create /tmp/file/sub\n");
}

TEST_F(FsDeviceTest, AttributesAreFixedForFilesAndFolders) {
  EXPECT_EQ(attributes("/tmp/none"), -106);
  harness::writeBytes(kOutput, Bytes(0x100, 0xEE));
  EXPECT_EQ(attributes("/tmp"), 0);
  Bytes expected = {0x00, 0x00, 0x10, 0x00, 0x30, 0x31, '/', 't', 'm', 'p'};
  expected.resize(70, 0);
  expected.insert(expected.end(), {3, 3, 3, 0, 0xEE});
  EXPECT_EQ(harness::readBytes(kOutput, 75), expected);
}

TEST_F(FsDeviceTest, DeletesWholeTreesButNeverTheStandingFolders) {
  writeHostFile(host("/tmp/tree/a/b.bin"), {1, 2});
  writeHostFile(host("/tmp/tree/c.bin"), {3});
  EXPECT_EQ(remove("/tmp/tree"), 0);
  EXPECT_FALSE(fs::exists(host("/tmp/tree")));
  EXPECT_EQ(harness::loggedText(), "[fs] delete /tmp/tree\n");
  harness::clearLoggedText();
  EXPECT_EQ(remove("/tmp/tree"), -106);
  EXPECT_EQ(harness::loggedText(), "");

  for (const char* path : {"/", "/..", "/tmp/..", "/tmp", "/shared2", "/title/00010000/514d5654/data", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(remove(path), -101);
  }
  EXPECT_TRUE(fs::is_directory(host("/tmp")));
  EXPECT_TRUE(fs::is_regular_file(host("/shared2/sys/SYSCONF")));
  EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(FsDeviceTest, RenamesReplaceTheDestination) {
  writeHostFile(host("/tmp/src.bin"), {1, 2, 3});
  writeHostFile(host("/tmp/dst.bin"), {9});
  EXPECT_EQ(rename("/tmp/src.bin", "/tmp/dst.bin"), 0);
  EXPECT_FALSE(fs::exists(host("/tmp/src.bin")));
  EXPECT_EQ(readHostFile(host("/tmp/dst.bin")), Bytes({1, 2, 3}));
  EXPECT_EQ(harness::loggedText(), "[fs] rename /tmp/src.bin -> /tmp/dst.bin\n");

  // Onto a folder: the folder's tree goes.
  writeHostFile(host("/tmp/folder/inside.bin"), {7});
  EXPECT_EQ(rename("/tmp/dst.bin", "/tmp/folder"), 0);
  EXPECT_EQ(readHostFile(host("/tmp/folder")), Bytes({1, 2, 3}));

  // A folder onto a folder.
  writeHostFile(host("/tmp/d1/one"), {1});
  writeHostFile(host("/tmp/d2/two"), {2});
  EXPECT_EQ(rename("/tmp/d1", "/tmp/d2"), 0);
  EXPECT_TRUE(fs::exists(host("/tmp/d2/one")));
  EXPECT_FALSE(fs::exists(host("/tmp/d2/two")));
  for (const auto& entry : fs::directory_iterator(host("/tmp")))
    EXPECT_EQ(entry.path().filename().string().find(".replaced"), std::string::npos) << entry.path();

  EXPECT_EQ(rename("/tmp/none", "/tmp/d2"), -106);
}

TEST_F(FsDeviceTest, RenameOntoItselfChangesNothing) {
  writeHostFile(host("/tmp/same.bin"), {4, 5});
  EXPECT_EQ(rename("/tmp/same.bin", "/tmp/same.bin"), 0);
  EXPECT_EQ(readHostFile(host("/tmp/same.bin")), Bytes({4, 5}));
  writeHostFile(host("/tmp/sd/f"), {6});
  EXPECT_EQ(rename("/tmp/sd", "/tmp/sd"), 0);
  EXPECT_EQ(readHostFile(host("/tmp/sd/f")), Bytes({6}));
}

TEST_F(FsDeviceTest, FailedMovesKeepTheDestination) {
  // A folder into its own subfolder cannot move; the subfolder that was to
  // be replaced stays.
  writeHostFile(host("/tmp/s/inner/keep.bin"), {8});
  EXPECT_EQ(rename("/tmp/s", "/tmp/s/inner"), -101);
  EXPECT_EQ(readHostFile(host("/tmp/s/inner/keep.bin")), Bytes({8}));
  // A destination folder that does not exist.
  writeHostFile(host("/tmp/f.bin"), {1});
  EXPECT_EQ(rename("/tmp/f.bin", "/tmp/missing/f.bin"), -101);
  EXPECT_TRUE(fs::exists(host("/tmp/f.bin")));

  for (auto [from, to] : {std::pair{"/tmp", "/tmp2"}, {"/tmp/f.bin", "/shared2/sys"}, {"/tmp/f.bin", "/"},
                          {"/tmp/f.bin", "/../f.bin"}}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(rename(from, to), -101);
  }
  EXPECT_TRUE(fs::is_directory(host("/shared2/sys")));
  EXPECT_TRUE(fs::exists(host("/tmp/f.bin")));
  EXPECT_FALSE(fs::exists(root + "/f.bin"));
}

TEST_F(FsDeviceTest, UnservedNumbersAreLogged) {
  EXPECT_EQ(ioctl(fd, 4, 0, 0, 0, 0), -101);
  EXPECT_EQ(ioctlv(fd, 5, 0, {{0, 0}}), -101);
  EXPECT_EQ(harness::loggedText(), "[fs] unhandled ioctl 4\n[fs] unhandled ioctlv 5\n");
}

TEST_F(FsDeviceTest, ListsCountAndNames) {
  EXPECT_EQ(list("/tmp", true), 0);
  EXPECT_EQ(wordAt(buffer(1)), 0u);

  for (const char* name : {"alpha", "beta", "gamma"}) writeHostFile(host(std::string("/tmp/") + name), {1});
  EXPECT_EQ(list("/tmp", true), 0);
  EXPECT_EQ(wordAt(buffer(1)), 3u);

  EXPECT_EQ(list("/tmp", false, 2), 0);
  EXPECT_EQ(wordAt(buffer(3)), 2u);
  std::set<std::string> names = listedNames(2);
  EXPECT_EQ(names.size(), 2u);
  for (const std::string& n : names) EXPECT_TRUE(n == "alpha" || n == "beta" || n == "gamma") << n;

  EXPECT_EQ(list("/tmp", false, 10), 0);
  EXPECT_EQ(wordAt(buffer(3)), 3u);
  EXPECT_EQ(listedNames(3), (std::set<std::string>{"alpha", "beta", "gamma"}));

  EXPECT_EQ(list("/tmp", false, 0), 0);
  EXPECT_EQ(wordAt(buffer(3)), 0u);
  EXPECT_EQ(memRead8(buffer(2)), 0xEEu);
}

TEST_F(FsDeviceTest, ListingsStayInsideTheNameVector) {
  for (const char* name : {"aaaa", "bbbb", "cccc"}) writeHostFile(host(std::string("/tmp/") + name), {1});
  EXPECT_EQ(list("/tmp", false, 10, 12), 0);  // room for two names of 4 + 1 bytes
  EXPECT_EQ(wordAt(buffer(3)), 2u);
  EXPECT_EQ(memRead8(buffer(2) + 10), 0xEEu);
}

TEST_F(FsDeviceTest, ListingsOfMissingOrPlainFilesFail) {
  writeHostFile(host("/tmp/plain"), {1});
  EXPECT_EQ(list("/tmp/none", true), -106);
  EXPECT_EQ(list("/tmp/plain", true), -101);
  EXPECT_EQ(list("/tmp/..", true), -101);
  EXPECT_EQ(wordAt(buffer(1)), 0u);
}

TEST_F(FsDeviceTest, UsageCountsAreOne) {
  memWrite32(buffer(1), 0);
  memWrite32(buffer(2), 0);
  EXPECT_EQ(ioctlv(fd, 12, 1, {{buffer(0), 64}, {buffer(1), 4}, {buffer(2), 4}}), 0);
  EXPECT_EQ(wordAt(buffer(1)), 1u);
  EXPECT_EQ(wordAt(buffer(2)), 1u);
}

}  // namespace
