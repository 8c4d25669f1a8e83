// The NAND file library against the real file-system device.
#include "tests/guest/system/nand/nand_test.h"

namespace {

using namespace nand_test;

TEST_F(NandTest, InitFindsTheHomeDirectoryOnce) {
  EXPECT_EQ(int32_t(call(kGetNandCurrentDir, kBuffer)), -128);
  startNand();
  EXPECT_EQ(memRead32(kNandLibraryState), 2u);
  EXPECT_EQ(shutdownRecord, kNandShutdownRecord);
  EXPECT_EQ(memRead32(shutdownRecord), kNandShutdownHandler);
  EXPECT_EQ(homeDir().rfind("/title/", 0), 0u) << homeDir();
  EXPECT_EQ(call(kGetNandCurrentDir, kBuffer), 0u);
  EXPECT_EQ(readGuestText(kBuffer, 64), homeDir());
  EXPECT_EQ(call(kGetNandHomeDir, kOutput), 0u);
  EXPECT_EQ(readGuestText(kOutput, 64), homeDir());
  harness::clearLoggedText();
  EXPECT_EQ(call(kInitNandLibrary), 0u);
  EXPECT_EQ(harness::loggedText().find("open"), std::string::npos);
  memWrite32(kNandLibraryState, 1);
  EXPECT_EQ(int32_t(call(kInitNandLibrary)), -3);
}

TEST_F(NandTest, InitFailureLeavesTheLibraryNotInitialised) {
  ASSERT_EQ(startIpc(kAreaLow, kAreaLow + 2048 + 100), 0);
  EXPECT_EQ(int32_t(call(kInitNandLibrary)), -2);  // -22 converted
  EXPECT_EQ(memRead32(kNandLibraryState), 0u);
}

class NandPathTest : public NandTest {
 protected:
  std::string absolute(const std::string& path) {
    harness::writeString(kText, path);
    EXPECT_TRUE(makeAbsoluteNandPath(kOutput, kText));
    return readGuestText(kOutput, 64);
  }
};

TEST_F(NandPathTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  harness::writeString(kNandCurrentDir, "/d/e");
  const std::pair<const char*, const char*> cases[] = {
      {"x", "/d/e/x"}, {"../y", "/d/y"}, {"./a", "/d/e/a"}, {"a/", "/d/e/a"}, {"a//b", "/d/e/a"},
      {"/a/b/", "/a/b"}, {"/", "/"},     {"/a/../b", "/a/../b"}, {"", ""}, {"../../..", "/"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(absolute(in), out) << in;
  harness::writeString(kNandCurrentDir, "/");
  EXPECT_EQ(absolute("x"), "/x");
  EXPECT_EQ(absolute(".."), "/");
}

TEST_F(NandPathTest, OverlongPathsAreRefused) {
  harness::writeString(kNandCurrentDir, "/" + std::string(60, 'd'));
  harness::writeString(kText, "abcdef");
  EXPECT_FALSE(makeAbsoluteNandPath(kOutput, kText));
}

TEST_F(NandPathTest, NamesAndTheAccessCheck) {
  harness::writeString(kText, "/a/bc");
  nandPathName(kOutput, kText);
  EXPECT_EQ(readGuestText(kOutput, 13), "bc");
  harness::writeString(kText, "/");
  nandPathName(kOutput, kText);
  EXPECT_EQ(readGuestText(kOutput, 13), "");
  const std::tuple<const char*, bool, bool> cases[] = {{"/shared2", true, false},
                                                       {"/shared2x/a", true, false},
                                                       {"/shared", false, false},
                                                       {"/shared2/", true, false},
                                                       {"/shared2/sys", true, true},
                                                       {"/title/x", false, false}};
  for (const auto& [path, prot, inside] : cases) {
    harness::writeString(kText, path);
    EXPECT_EQ(isProtectedNandPath(kText), prot) << path;
    EXPECT_EQ(isInsideProtectedNandPath(kText), inside) << path;
  }
}

TEST_F(NandTest, ResultConversion) {
  startNand();
  EXPECT_EQ(nandResult(ctx, 4096), 4096);
  EXPECT_EQ(nandResult(ctx, 0), 0);
  EXPECT_EQ(nandResult(ctx, -105), -6);
  EXPECT_EQ(nandResult(ctx, -106), -12);
  const int before = reports;
  EXPECT_EQ(nandResult(ctx, -9999), -64);
  EXPECT_EQ(reports, before + 1);
}

TEST_F(NandTest, OperationsBeforeReadyReturnMinus128) {
  ASSERT_EQ(startIpc(), 0);
  harness::writeString(kText, "/tmp/a");
  for (uint32_t address : {kOpenNandFile, kCreateNandFile, kDeleteNandFile, kGetNandPathType, kMoveNandFile,
                           kGetNandAttributes, kReadNandFile, kCloseNandFile, kGetNandHomeDir})
    EXPECT_EQ(int32_t(call(address, kText, kInfo, 1u, kNandCallback, kBlock)), -128) << std::hex << address;
  EXPECT_TRUE(nandCompletions.empty());
}

TEST_F(NandTest, OpenReadWriteSeekLengthClose) {
  startNand();
  writeHostFile(host("/tmp/f.bin"), {1, 2, 3, 4, 5, 6});
  harness::writeString(kText, "/tmp/f.bin");
  const Bytes before = harness::readBytes(kInfo, 140);
  EXPECT_EQ(int32_t(call(kOpenNandFile, (harness::writeString(kPaths, "/tmp/none"), kPaths), kInfo, 1u)), -12);
  EXPECT_EQ(harness::readBytes(kInfo, 140), before);
  ASSERT_EQ(call(kOpenNandFile, kText, kInfo, 3u), 0u);
  EXPECT_EQ(memRead8(kInfo + 138), 1u);
  EXPECT_EQ(int32_t(call(kReadNandFile, kInfo, kBuffer, 4u)), 4);
  EXPECT_EQ(harness::readBytes(kBuffer, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(int32_t(call(kReadNandFile, kInfo, kBuffer + 4, 4u)), -8);  // unaligned: -101 converted
  EXPECT_EQ(int32_t(call(kSeekNandFile, kInfo, 0u, 2u)), 6);
  harness::writeBytes(kOutput, {7});
  EXPECT_EQ(int32_t(call(kWriteNandFile, kInfo, kOutput, 1u)), 1);
  memWrite32(kVars, 0);
  EXPECT_EQ(call(kGetNandFileLength, kInfo, kVars), 0u);
  EXPECT_EQ(memRead32(kVars), 7u);
  EXPECT_EQ(call(kGetNandFileLength, kInfo, 0u), 0u);
  EXPECT_EQ(call(kCloseNandFile, kInfo), 0u);
  EXPECT_EQ(memRead8(kInfo + 138), 2u);
  harness::clearLoggedText();
  EXPECT_EQ(int32_t(call(kCloseNandFile, kInfo)), -8);
  EXPECT_EQ(harness::loggedText(), "");
  EXPECT_EQ(readHostFile(host("/tmp/f.bin")), (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(NandTest, OpenModesAndTheAccessCheck) {
  startNand();
  writeHostFile(host("/shared2/sys/x"), {1});
  harness::writeString(kText, "/shared2/sys/x");
  EXPECT_EQ(int32_t(call(kOpenNandFile, kText, kInfo, 1u)), -1);  // -102 converted
  ASSERT_EQ(call(kOpenNandFileNoCheck, kText, kInfo, 7u), 0u);   // mode 7 opens with mode 0
  EXPECT_EQ(call(kCloseNandFile, kInfo), 0u);
}

TEST_F(NandTest, SeekMapsUnknownWhenceToMinusOne) {
  startNand();
  writeHostFile(host("/tmp/f"), {1, 2});
  harness::writeString(kText, "/tmp/f");
  ASSERT_EQ(call(kOpenNandFile, kText, kInfo, 1u), 0u);
  std::vector<uint32_t> sent;
  installFake(kSleepOnThreadQueue, [&](GuestCpuContext& c) {
    const uint32_t request = c.r[3] - IpcRequest::kWaitQueue;
    // The I/O OS has answered by now: the descriptor word holds the command.
    if (IpcRequest::fd.get(request) == 5) sent.push_back(IpcRequest::arg(request, 1));
    const size_t before = wakes.size();
    for (int turn = 0; turn < 64 && wakes.size() == before; ++turn) deliverInterrupt();
  });
  for (uint32_t whence : {0u, 1u, 2u, 5u}) call(kSeekNandFile, kInfo, 0u, whence);
  EXPECT_EQ(sent, (std::vector<uint32_t>{0, 1, 2, 0xFFFFFFFF}));
  EXPECT_EQ(call(kCloseNandFile, kInfo), 0u);
}

TEST_F(NandTest, AsynchronousFileOperations) {
  startNand();
  writeHostFile(host("/tmp/f"), {1, 2, 3});
  harness::writeString(kText, "/tmp/f");
  ASSERT_EQ(call(kOpenNandFileAsync, kText, kInfo, 3u, kNandCallback, kBlock), 0u);
  drain();
  ASSERT_EQ(nandCompletions.size(), 1u);
  EXPECT_EQ(nandCompletions[0], std::make_pair(0, kBlock));
  EXPECT_EQ(memRead8(kInfo + 137), 2u);
  EXPECT_EQ(memRead8(kInfo + 138), 1u);
  EXPECT_EQ(call(kReadNandFileAsync, kInfo, kBuffer, 8u, kNandCallback, kBlock), 0u);
  drain();
  EXPECT_EQ(call(kSeekNandFileAsync, kInfo, 1u, 0u, kNandCallback, kBlock), 0u);
  drain();
  EXPECT_EQ(call(kWriteNandFileAsync, kInfo, kOutput, 2u, kNandCallback, kBlock), 0u);
  drain();
  memWrite32(kVars, 0);
  EXPECT_EQ(call(kGetNandFileLengthAsync, kInfo, kVars, kNandCallback, kBlock), 0u);
  drain();
  EXPECT_EQ(call(kCloseNandFileAsync, kInfo, kNandCallback, kBlock), 0u);
  drain();
  ASSERT_EQ(nandCompletions.size(), 6u);
  EXPECT_EQ(nandCompletions[1].first, 3);
  EXPECT_EQ(nandCompletions[2].first, 1);
  EXPECT_EQ(nandCompletions[3].first, 2);
  EXPECT_EQ(nandCompletions[4].first, 0);
  EXPECT_EQ(memRead32(kVars), 3u);
  EXPECT_EQ(nandCompletions[5].first, 0);
  EXPECT_EQ(memRead8(kInfo + 137), 7u);
  EXPECT_EQ(memRead8(kInfo + 138), 2u);
  // A read that cannot be sent: the converted error, no callback.
  EXPECT_EQ(int32_t(call(kReadNandFileAsync, kInfo, kBuffer + 1, 8u, kNandCallback, kBlock)), -8);
  drain();
  EXPECT_EQ(nandCompletions.size(), 6u);
}

TEST_F(NandTest, NamespaceOperations) {
  startNand();
  harness::writeString(kText, "/tmp/a.dat");
  EXPECT_EQ(int32_t(call(kCreateNandFile, kText, 0x20u, 0u)), -8);  // no owner read
  EXPECT_FALSE(fs::exists(host("/tmp/a.dat")));
  EXPECT_EQ(call(kCreateNandFile, kText, 0x34u, 0u), 0u);
  EXPECT_EQ(int32_t(call(kCreateNandFile, kText, 0x34u, 0u)), -6);
  harness::writeString(kPaths, "/tmp/c");
  EXPECT_EQ(call(kCreateNandDirNoCheck, kPaths, 0x3Fu, 0u), 0u);
  EXPECT_EQ(call(kMoveNandFile, kText, kPaths), 0u);
  EXPECT_TRUE(fs::exists(host("/tmp/c/a.dat")));
  harness::writeString(kText, "/tmp/c/a.dat");
  memWrite32(kVars, 0);
  EXPECT_EQ(call(kGetNandPathType, kText, kVars), 0u);
  EXPECT_EQ(memRead8(kVars), 1u);
  EXPECT_EQ(call(kGetNandPathType, kPaths, kVars), 0u);
  EXPECT_EQ(memRead8(kVars), 2u);
  memWrite8(kVars, 9);
  harness::writeString(kPaths + 0x80, "/tmp/none");
  EXPECT_EQ(int32_t(call(kGetNandPathType, kPaths + 0x80, kVars)), -12);
  EXPECT_EQ(memRead8(kVars), 9u);
  EXPECT_EQ(call(kGetNandAttributes, kText, kVars + 16), 0u);
  EXPECT_EQ(memRead8(kVars + 16 + 7), 0x3Fu);  // the device answers read and write for all
  harness::writeString(kPaths + 0x100, "/");
  EXPECT_EQ(call(kMoveNandFile, kText, kPaths + 0x100), 0u);
  EXPECT_TRUE(fs::exists(host("/a.dat")));
  harness::writeString(kText, "/a.dat");
  EXPECT_EQ(call(kDeleteNandFile, kText), 0u);
  EXPECT_EQ(int32_t(call(kDeleteNandFile, kText)), -12);
}

TEST_F(NandTest, AsynchronousNamespaceOperations) {
  startNand();
  harness::writeString(kText, "/tmp/d");
  EXPECT_EQ(call(kCreateNandDirAsync, kText, 0x30u, 0u, kNandCallback, kBlock), 0u);
  drain();
  harness::writeString(kPaths, "/tmp/d/f");
  EXPECT_EQ(call(kCreateNandFileAsync, kPaths, 0x30u, 0u, kNandCallback, kBlock), 0u);
  drain();
  EXPECT_EQ(call(kGetNandPathTypeAsync, kPaths, kVars, kNandCallback, kBlock), 0u);
  drain();
  EXPECT_EQ(call(kGetNandAttributesAsync, kPaths, kVars + 16, kNandCallback, kBlock), 0u);
  drain();
  EXPECT_EQ(call(kDeleteNandFileAsync, kText, kNandCallback, kBlock), 0u);
  drain();
  EXPECT_EQ(call(kDeleteNandFileAsync, kText, kNandCallback, kBlock), 0u);
  drain();
  ASSERT_EQ(nandCompletions.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(nandCompletions[i].first, 0) << i;
  EXPECT_EQ(memRead8(kVars), 1u);
  EXPECT_EQ(memRead8(kVars + 16 + 7), 0x3Fu);
  EXPECT_EQ(nandCompletions[5].first, -12);
  EXPECT_FALSE(fs::exists(host("/tmp/d")));
}

TEST_F(NandTest, ShutdownHandlerWaitsForTheFileSystem) {
  startNand();
  uint64_t now = 0;
  memWrite32(0x800000F8, 4000000);  // 1000 ticks per millisecond
  installFake(kReadTimeBase64, [&](GuestCpuContext& c) {
    now += 100000;
    c.r[3] = uint32_t(now >> 32);
    c.r[4] = uint32_t(now);
    drain();
  });
  EXPECT_EQ(call(kNandShutdownHandler, 1u, 2u), 1u);  // final: nothing sent
  EXPECT_EQ(now, 0u);
  EXPECT_EQ(call(kNandShutdownHandler, 0u, 2u), 1u);
  EXPECT_LT(now, 500000u);  // the reply came before the time ran out
}

}  // namespace

namespace {

using namespace nand_test;

constexpr uint32_t kCheckNandSpace = 0x800eb958;
constexpr uint32_t kInitNandTitleRecord = 0x800eb724;

TEST_F(NandTest, SpaceCheckAgainstTheLimits) {
  memWrite32(kVars, 0xEEEE);
  EXPECT_EQ(int32_t(call(kCheckNandSpace, 1u, 1u, kVars)), -128);
  startNand();
  // The file-system device reports one block and one entry per query.
  const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
      {1023, 32, 0}, {1024, 32, 1}, {1023, 33, 2}, {17407, 0, 1 | 4}, {0, 3999, 2 | 8}};
  for (const auto& [blocks, entries, answer] : cases) {
    EXPECT_EQ(call(kCheckNandSpace, blocks, entries, kVars), 0u);
    EXPECT_EQ(memRead32(kVars), answer) << blocks << " " << entries;
  }
}

TEST_F(NandTest, TitleRecord) {
  constexpr uint32_t kRecord = 0x80400000;
  harness::writeBytes(kRecord, Bytes(61600, 0x77));
  std::vector<uint8_t> title;
  for (int i = 0; i < 40; ++i) title.push_back(0), title.push_back(uint8_t('a' + i % 26));
  title.push_back(0), title.push_back(0);
  harness::writeBytes(kText, title);
  harness::writeBytes(kOutput, {0, 'S', 0, 'u', 0, 'b', 0, 0});
  call(kInitNandTitleRecord, kRecord, 0x12u, kText, kOutput);
  EXPECT_EQ(memRead32(kRecord), 0x5145424Eu);
  EXPECT_EQ(memRead32(kRecord + 4), 0x12u);
  EXPECT_EQ(memRead16(kRecord + 32 + 62), uint16_t('a' + 31 % 26));  // cut at 32 units, no terminator
  EXPECT_EQ(memRead16(kRecord + 96), uint16_t('S'));
  size_t nonZero = 0;
  const Bytes bytes = harness::readBytes(kRecord, 61600);
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != 0 && !(i < 8 || (i >= 32 && i < 160))) ++nonZero;
  EXPECT_EQ(nonZero, 0u);
}

}  // namespace
