// The file-system client against the real file-system device.
#include "tests/guest/system/fs/fs_test.h"

namespace {

using namespace fs_test;

TEST_F(FsTest, InitClaimsItsHeapOnce) {
  ASSERT_EQ(startIpc(), 0);
  const uint32_t low = memRead32(kIpcBufferLow);
  EXPECT_EQ(fsInit(ctx), 0);
  EXPECT_EQ(memRead32(kIpcBufferLow), low + 5440);
  EXPECT_EQ(memRead32(kIpcHeapTable + 16), low);  // heap slot 1 (the driver has 0)
  EXPECT_EQ(fsInit(ctx), 0);
  EXPECT_EQ(memRead32(kIpcBufferLow), low + 5440);
  EXPECT_EQ(memRead32(kIpcHeapTable + 16), low);
  EXPECT_EQ(memRead32(kIpcHeapTable + 32), 0u);  // no further heap
}

TEST_F(FsTest, InitReportsAShortArea) {
  ASSERT_EQ(startIpc(kAreaLow, kAreaLow + 2048 + 1000), 0);
  EXPECT_EQ(fsInit(ctx), -22);
  EXPECT_EQ(reports, 1);
}

TEST_F(FsTest, BeforeInitPathCallsFail) {
  ASSERT_EQ(startIpc(), 0);
  const uint32_t p = path(0, "/tmp/x");
  const uint32_t out[6] = {kVars, kVars + 4, kVars + 8, kVars + 12, kVars + 16, kVars + 20};
  EXPECT_EQ(fsCreateDir(ctx, p, 0, 3, 3, 3), -101);
  EXPECT_EQ(fsCreateFile(ctx, p, 0, 3, 3, 3), -101);
  EXPECT_EQ(fsReadDir(ctx, p, 0, kVars), -101);
  EXPECT_EQ(fsGetAttr(ctx, p, out), -101);
  EXPECT_EQ(fsDelete(ctx, p), -101);
  EXPECT_EQ(fsRename(ctx, p, p), -101);
  EXPECT_EQ(fsGetUsage(ctx, p, kVars, kVars + 4), -101);
  EXPECT_EQ(fsShutdownAsync(ctx, kCallback, 0), -101);
}

TEST_F(FsTest, PathLengthLimit) {
  start();
  const std::string name63 = "/tmp/" + std::string(58, 'a');
  EXPECT_EQ(fsCreateFile(ctx, path(0, name63), 0, 3, 3, 3), 0);
  EXPECT_TRUE(fs::exists(host(name63)));
  const uint32_t freeHead = memRead32(kIpcHeapTable + 16 + 12);
  EXPECT_EQ(fsCreateFile(ctx, path(1, name63 + "b"), 0, 3, 3, 3), -101);
  EXPECT_EQ(memRead32(kIpcHeapTable + 16 + 12), freeHead);
  EXPECT_EQ(fsCreateFile(ctx, 0, 0, 3, 3, 3), -101);
}

TEST_F(FsTest, CreateListRenameDelete) {
  start();
  EXPECT_EQ(fsCreateDir(ctx, path(0, "/tmp/dir"), 0, 3, 3, 3), 0);
  EXPECT_EQ(fsCreateFile(ctx, path(1, "/tmp/dir/a"), 0, 3, 3, 3), 0);
  EXPECT_EQ(fsCreateFile(ctx, path(1, "/tmp/dir/a"), 0, 3, 3, 3), -105);
  EXPECT_EQ(fsCreateFile(ctx, path(2, "/tmp/dir/b"), 0, 3, 3, 3), 0);
  memWrite32(kVars, 0xFFFF);
  EXPECT_EQ(fsReadDir(ctx, path(0, "/tmp/dir"), 0, kVars), 0);
  EXPECT_EQ(memRead32(kVars), 2u);
  EXPECT_EQ(fsReadDir(ctx, path(0, "/tmp/dir"), kBuffer + 4, kVars), -101);
  memWrite32(kVars, 1);
  EXPECT_EQ(fsReadDir(ctx, path(0, "/tmp/dir"), kBuffer, kVars), 0);
  EXPECT_EQ(memRead32(kVars), 1u);
  EXPECT_EQ(fsRename(ctx, path(1, "/tmp/dir/a"), path(3, "/tmp/dir/c")), 0);
  EXPECT_TRUE(fs::exists(host("/tmp/dir/c")));
  EXPECT_FALSE(fs::exists(host("/tmp/dir/a")));
  EXPECT_EQ(fsDelete(ctx, path(3, "/tmp/dir/c")), 0);
  EXPECT_EQ(fsDelete(ctx, path(3, "/tmp/dir/c")), -106);
  uint32_t blocks = kVars, entries = kVars + 4;
  EXPECT_EQ(fsGetUsage(ctx, path(0, "/tmp/dir"), blocks, entries), 0);
  EXPECT_GE(memRead32(entries), 1u);
}

TEST_F(FsTest, AttributesAreCopiedOnlyOnSuccess) {
  start();
  writeHostFile(host("/tmp/f"), {1});
  const uint32_t out[6] = {kVars, kVars + 4, kVars + 8, kVars + 12, kVars + 16, kVars + 20};
  for (uint32_t i = 0; i < 6; ++i) memWrite32(out[i], 0xEEEEEEEE);
  EXPECT_EQ(fsGetAttr(ctx, path(0, "/tmp/missing"), out), -106);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(memRead32(out[i]), 0xEEEEEEEEu) << i;
  uint32_t withZero[6] = {kVars, kVars + 4, 0, kVars + 12, kVars + 16, kVars + 20};
  EXPECT_EQ(fsGetAttr(ctx, path(0, "/tmp/f"), withZero), -101);
  EXPECT_EQ(fsGetAttr(ctx, path(0, "/tmp/f"), out), 0);
  EXPECT_EQ(memRead32(out[3]), 3u);  // owner permission, zero-extended
  EXPECT_EQ(memRead32(out[2]) >> 8, 0u);
}

TEST_F(FsTest, FileCalls) {
  start();
  writeHostFile(host("/tmp/f"), {1, 2, 3, 4, 5});
  const int32_t fd = fsOpen(ctx, path(0, "/tmp/f"), 3);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(fsRead(ctx, fd, kBuffer + 8, 4), -101);
  EXPECT_EQ(fsRead(ctx, fd, 0, 4), -101);
  EXPECT_EQ(fsRead(ctx, fd, kBuffer, 4), 4);
  EXPECT_EQ(fsSeek(ctx, fd, 0, 2), 5);
  harness::writeBytes(kOutput, {9});
  EXPECT_EQ(fsWrite(ctx, fd, kOutput, 1), 1);
  EXPECT_EQ(fsGetFileStats(ctx, fd, kOutput + 4), -101);
  EXPECT_EQ(fsGetFileStats(ctx, fd, kOutput), 0);
  EXPECT_EQ(memRead32(kOutput), 6u);
  EXPECT_EQ(memRead32(kOutput + 4), 6u);
  EXPECT_EQ(fsClose(ctx, fd), 0);
  EXPECT_EQ(readHostFile(host("/tmp/f")), (Bytes{1, 2, 3, 4, 5, 9}));
}

TEST_F(FsTest, AsynchronousFormsCompleteThroughTheCallback) {
  start();
  const uint32_t heapFree = memRead32(memRead32(kIpcHeapTable + 16) + 4);
  EXPECT_EQ(fsCreateFile(ctx, path(0, "/tmp/g"), 0, 3, 3, 3, kCallback, 1, true), 0);
  drain();
  EXPECT_EQ(fsOpen(ctx, path(0, "/tmp/g"), 3, kCallback, 2, true), 0);
  drain();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0], std::make_pair(0, 1u));
  const int32_t fd = completions[1].first;
  ASSERT_GT(fd, 0);
  EXPECT_EQ(fsDelete(ctx, path(1, "/tmp/none"), kCallback, 3, true), 0);
  memWrite32(kVars, 0);
  EXPECT_EQ(fsReadDir(ctx, path(2, "/tmp"), 0, kVars, kCallback, 4, true), 0);
  const uint32_t out[6] = {kVars + 8, kVars + 12, kVars + 16, kVars + 20, kVars + 24, kVars + 28};
  EXPECT_EQ(fsGetAttr(ctx, path(0, "/tmp/g"), out, kCallback, 5, true), 0);
  harness::writeBytes(kOutput, {7, 7});
  EXPECT_EQ(fsWrite(ctx, fd, kOutput, 2, kCallback, 6, true), 0);
  EXPECT_EQ(fsSeek(ctx, fd, 0, 0, kCallback, 7, true), 0);
  EXPECT_EQ(fsRead(ctx, fd, kBuffer, 8, kCallback, 8, true), 0);
  EXPECT_EQ(fsGetFileStats(ctx, fd, kOutput + 32, kCallback, 9, true), 0);
  EXPECT_EQ(fsClose(ctx, fd, kCallback, 10, true), 0);
  EXPECT_EQ(fsShutdownAsync(ctx, kCallback, 11), 0);
  drain();
  ASSERT_EQ(completions.size(), 11u);
  EXPECT_EQ(completions[2], std::make_pair(-106, 3u));  // a failure still calls back
  EXPECT_EQ(completions[3].first, 0);
  EXPECT_EQ(memRead32(kVars), 1u);                      // the count copied out
  EXPECT_EQ(memRead32(kVars + 20), 3u);                 // owner permission
  EXPECT_EQ(completions[5], std::make_pair(2, 6u));
  EXPECT_EQ(completions[7], std::make_pair(2, 8u));
  EXPECT_EQ(memRead32(kOutput + 32), 2u);
  EXPECT_EQ(completions[10], std::make_pair(0, 11u));
  // Every request went back to the heap.
  EXPECT_EQ(memRead32(memRead32(kIpcHeapTable + 16) + 4), heapFree);
}

TEST_F(FsTest, ExhaustedHeapGivesTwentyTwoOrOneHundredEighteen) {
  start();
  while (ipcAlloc(ctx, 1, 320, 32) != 0) {
  }
  EXPECT_EQ(fsDelete(ctx, path(0, "/tmp/x")), -22);
  EXPECT_EQ(fsDelete(ctx, path(0, "/tmp/x"), kCallback, 0, true), -118);
  EXPECT_EQ(fsClose(ctx, 3, kCallback, 0, true), -118);
  EXPECT_TRUE(completions.empty());
}

}  // namespace
