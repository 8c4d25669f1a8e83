// Working-copy opens and commits against the real file-system device.
#include "tests/guest/system/nand/nand_test.h"

namespace {

using namespace nand_test;

constexpr uint32_t kOpenWorkingCopy = 0x800e9d60;
constexpr uint32_t kCommitWorkingCopy = 0x800ea2bc;
constexpr uint32_t kCopyBuffer = 0x80210000;  // 32-byte aligned
constexpr uint32_t kCopyBufferSize = 8192;
constexpr uint32_t kStepCounter = 124;

Bytes pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

class WorkingCopyTest : public NandTest {
 protected:
  const std::string file = "/tmp/save.dat";
  void SetUp() override {
    NandTest::SetUp();
    startNand();
    harness::writeString(kText, file);
  }
  int32_t open(uint32_t mode) {
    return int32_t(call(kOpenWorkingCopy, kText, kInfo, mode, kCopyBuffer, kCopyBufferSize, kNandCallback, kBlock));
  }
  int32_t commit() { return int32_t(call(kCommitWorkingCopy, kInfo, kNandCallback, kBlock)); }
  uint8_t progress() const { return memRead8(kInfo + 137); }
  uint8_t state() const { return memRead8(kInfo + 138); }
  std::string tempPath() const { return readGuestText(kInfo + NandFileInfo::kTempPath, 64); }
  // Replaces the copy's content through the library.
  void writeCopy(const Bytes& bytes) {
    harness::writeBytes(kBuffer, bytes);
    ASSERT_EQ(call(kSeekNandFile, kInfo, 0u, 0u), 0u);
    ASSERT_EQ(call(kWriteNandFile, kInfo, kBuffer, uint32_t(bytes.size())), uint32_t(bytes.size()));
  }
  std::vector<std::string> folders() const {
    std::vector<std::string> names;
    if (fs::exists(host("/tmp/wcopy")))
      for (const auto& entry : fs::directory_iterator(host("/tmp/wcopy"))) names.push_back(entry.path().string());
    return names;
  }
};

TEST_F(WorkingCopyTest, AWriteCycleReplacesTheFileOnlyAtTheCommit) {
  const Bytes old = pattern(10000, 1);
  writeHostFile(host(file), old);
  ASSERT_EQ(open(3), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 1u);
  EXPECT_EQ(nandCompletions[0], std::make_pair(0, kBlock));
  EXPECT_EQ(progress(), 5u);
  EXPECT_EQ(state(), 3u);
  EXPECT_EQ(memRead32(kBlock + kStepCounter), 9u);
  // The copy holds the whole file (8,192 and 1,808 bytes) and is open at 0.
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_EQ(readHostFile(host(tempPath())), old);
  EXPECT_EQ(tempPath().rfind("/tmp/wcopy/", 0), 0u) << tempPath();
  const Bytes changed = pattern(4000, 9);
  writeCopy(changed);
  EXPECT_EQ(readHostFile(host(file)), old);

  ASSERT_EQ(commit(), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 2u);
  EXPECT_EQ(nandCompletions[1], std::make_pair(0, kBlock));
  EXPECT_EQ(progress(), 9u);
  EXPECT_EQ(state(), 4u);
  Bytes expected = changed;
  expected.insert(expected.end(), old.begin() + 4000, old.end());
  EXPECT_EQ(readHostFile(host(file)), expected);
  EXPECT_TRUE(folders().empty());
  // A second commit finds the record committed.
  EXPECT_EQ(commit(), -8);
}

TEST_F(WorkingCopyTest, AnEmptyFileGivesAnEmptyCopy) {
  writeHostFile(host(file), {});
  ASSERT_EQ(open(2), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 1u);
  EXPECT_EQ(nandCompletions[0].first, 0);
  EXPECT_EQ(state(), 3u);
  ASSERT_TRUE(fs::exists(host(tempPath())));
  EXPECT_EQ(fs::file_size(host(tempPath())), 0u);
}

// A commit cut off at any point leaves the file whole: the old content
// until the rename, the new content from the rename on. The parameter is the
// progress value at which the power goes: no further reply is handled.
class InterruptedCommitTest : public WorkingCopyTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(InterruptedCommitTest, LeavesTheFileWhole) {
  const uint8_t stopAt = GetParam();
  const Bytes old = pattern(3000, 3), changed = pattern(5000, 11);
  writeHostFile(host(file), old);
  ASSERT_EQ(open(3), 0);
  drain();
  writeCopy(changed);
  ASSERT_EQ(commit(), 0);
  for (int turn = 0; turn < 128 && progress() < stopAt && (mmioRead32(kControl) & 0x06) != 0; ++turn)
    deliverInterrupt();
  EXPECT_EQ(readHostFile(host(file)), stopAt < 8 ? old : changed);
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptedCommitTest, ::testing::Values(uint8_t(5), uint8_t(6), uint8_t(8)));

TEST_F(WorkingCopyTest, AFailedRenameKeepsTheOldFile) {
  const Bytes old = pattern(100, 5);
  writeHostFile(host(file), old);
  ASSERT_EQ(open(3), 0);
  drain();
  writeCopy(pattern(50, 6));
  fs::remove(host(tempPath()));
  ASSERT_EQ(commit(), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 2u);
  EXPECT_EQ(nandCompletions[1].first, -12);
  EXPECT_EQ(progress(), 7u);
  EXPECT_EQ(state(), 3u);
  EXPECT_EQ(readHostFile(host(file)), old);
}

TEST_F(WorkingCopyTest, ReadingWorksOnTheFileItself) {
  writeHostFile(host(file), {1, 2, 3});
  ASSERT_EQ(open(1), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 1u);
  EXPECT_EQ(nandCompletions[0].first, 0);
  EXPECT_EQ(progress(), 2u);
  EXPECT_EQ(state(), 3u);
  EXPECT_FALSE(fs::exists(host("/tmp/wcopy")));
  EXPECT_EQ(call(kReadNandFile, kInfo, kBuffer, 8u), 3u);
  ASSERT_EQ(commit(), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 2u);
  EXPECT_EQ(nandCompletions[1].first, 0);
  EXPECT_EQ(progress(), 7u);
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(readHostFile(host(file)), Bytes({1, 2, 3}));
}

TEST_F(WorkingCopyTest, AnExistingRootIsUsedAnExistingNumberedFolderStops) {
  writeHostFile(host(file), {7});
  fs::create_directories(host("/tmp/wcopy/00000000"));
  ASSERT_EQ(open(3), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 1u);
  EXPECT_EQ(nandCompletions[0].first, -6);
  EXPECT_EQ(progress(), 2u);
  EXPECT_EQ(state(), 0u);
  // The next open takes the next number.
  nandCompletions.clear();
  ASSERT_EQ(open(3), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 1u);
  EXPECT_EQ(nandCompletions[0].first, 0);
  EXPECT_EQ(tempPath(), "/tmp/wcopy/00000001/save.dat");
}

TEST_F(WorkingCopyTest, RefusedCalls) {
  writeHostFile(host(file), {7});
  // A mode other than 1 to 3: refused, with mode, progress and path written.
  memWrite8(kInfo + 137, 0x55);
  EXPECT_EQ(open(4), -8);
  EXPECT_EQ(memRead8(kInfo + 136), 4u);
  EXPECT_EQ(progress(), 0u);
  EXPECT_EQ(readGuestText(kInfo + NandFileInfo::kPath, 64), file);
  // A plainly opened record cannot be committed; nothing is sent.
  ASSERT_EQ(call(kOpenNandFile, kText, kInfo, 3u), 0u);
  EXPECT_EQ(commit(), -8);
  // A path whose absolute form does not fit.
  harness::writeString(kPaths, "/" + std::string(70, 'x'));
  EXPECT_EQ(int32_t(call(kOpenWorkingCopy, kPaths, kInfo, 3u, kCopyBuffer, kCopyBufferSize, kNandCallback, kBlock)),
            -8);
  drain();
  EXPECT_TRUE(nandCompletions.empty());
  // Before the library is ready.
  memWrite32(kNandLibraryState, 0);
  EXPECT_EQ(open(3), -128);
  memWrite8(kInfo + 138, 3);
  EXPECT_EQ(commit(), -128);
}

TEST_F(WorkingCopyTest, AMissingFileEndsTheOpenWithItsError) {
  ASSERT_EQ(open(3), 0);
  drain();
  ASSERT_EQ(nandCompletions.size(), 1u);
  EXPECT_EQ(nandCompletions[0].first, -12);
  EXPECT_EQ(progress(), 1u);
}

}  // namespace
