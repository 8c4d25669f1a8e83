#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hw/disc_image.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Bytes that differ per file and position.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

void putBe32(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}

Bytes slice(const Bytes& b, size_t from, size_t count) { return Bytes(b.begin() + from, b.begin() + from + count); }
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One entry after the root: a directory (second = index after its contents)
// or a file (first = disc offset in bytes, second = length).
struct FstEntry {
  bool isDirectory;
  std::string name;
  uint32_t first;
  uint32_t second;
};

// The file table for the entries; entry badNameEntry (1-based, when not 0)
// gets badNameOffset as its name offset.
Bytes buildFst(const std::vector<FstEntry>& entries, uint32_t badNameEntry = 0, uint32_t badNameOffset = 0) {
  auto append = [](Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
  };
  Bytes table;
  Bytes names;
  append(table, 0x01000000);
  append(table, 0);
  append(table, uint32_t(entries.size() + 1));
  for (size_t i = 0; i < entries.size(); ++i) {
    const FstEntry& e = entries[i];
    uint32_t nameOffset = i + 1 == badNameEntry ? badNameOffset : uint32_t(names.size());
    append(table, (e.isDirectory ? 0x01000000u : 0u) | (nameOffset & 0xFFFFFF));
    append(table, e.isDirectory ? 0 : e.first / 4);
    append(table, e.second);
    names.insert(names.end(), e.name.begin(), e.name.end());
    names.push_back(0);
  }
  return concat(table, names);
}

constexpr uint32_t kExecutableOffset = 0x10000;
constexpr uint32_t kFstOffset = 0x20000;

class DiscImageTest : public GuestTest {
 protected:
  std::string folder;

  void SetUp() override {
    GuestTest::SetUp();
    std::string templ = (fs::temp_directory_path() / "zandoro-disc-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    GuestTest::TearDown();
  }

  std::string path(const std::string& relative) const { return folder + "/" + relative; }

  void writeFile(const std::string& relative, const Bytes& bytes) const {
    fs::path p = path(relative);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // A boot.bin of `size` bytes with the executable and file-table words.
  static Bytes header(size_t size = 0x460) {
    Bytes boot = pattern(size, 0x11);
    putBe32(boot, 0x420, kExecutableOffset / 4);
    putBe32(boot, 0x424, kFstOffset / 4);
    return boot;
  }

  static Bytes read(uint64_t offset, uint32_t length) {
    Bytes out(length, 0xEE);
    readDiscExtent(offset, length, out.data());
    return out;
  }
};

// A whole disc: all system files, nested and empty directories, a zero-length
// file.
class FullDiscTest : public DiscImageTest {
 protected:
  Bytes boot = header();
  Bytes bi2 = pattern(0x2000, 0x22);
  Bytes apploader = pattern(0x100, 0x33);
  Bytes executable = pattern(0x80, 0x44);
  Bytes tmd = pattern(0x1E4, 0x55);
  Bytes a = pattern(0x100, 0x66);
  Bytes deep = pattern(0x10, 0x77);
  Bytes mid = pattern(0x20, 0x88);
  Bytes last = pattern(0x40, 0x99);
  Bytes fst = buildFst({
      {false, "a.bin", 0x30000, 0x100},    // 1
      {true, "d", 0, 6},                   // 2
      {true, "e", 0, 5},                   // 3
      {false, "deep.bin", 0x31000, 0x10},  // 4
      {false, "mid.bin", 0x32000, 0x20},   // 5
      {true, "empty", 0, 7},               // 6
      {false, "zero.bin", 0x33000, 0},     // 7
      {false, "last.bin", 0x34000, 0x40},  // 8
  });

  void SetUp() override {
    DiscImageTest::SetUp();
    writeFile("sys/boot.bin", boot);
    writeFile("sys/bi2.bin", bi2);
    writeFile("sys/apploader.img", apploader);
    writeFile("sys/main.mlk", executable);
    writeFile("sys/fst.bin", fst);
    writeFile("sys/tmd.bin", tmd);
    writeFile("files/a.bin", a);
    writeFile("files/d/e/deep.bin", deep);
    writeFile("files/d/mid.bin", mid);
    writeFile("files/zero.bin", {});
    writeFile("files/last.bin", last);
    fs::create_directories(path("files/empty"));
    mapDiscImage(folder);
  }
};

TEST_F(FullDiscTest, MapsSystemFilesAndTheFileTableInDiscOrder) {
  struct Expected {
    uint64_t offset;
    uint64_t length;
    std::string relative;
  };
  const Expected expected[] = {
      {0, 0x440, "sys/boot.bin"},
      {0x440, 0x2000, "sys/bi2.bin"},
      {0x2440, 0x100, "sys/apploader.img"},
      {kExecutableOffset, 0x80, "sys/main.mlk"},
      {kFstOffset, fst.size(), "sys/fst.bin"},
      {0x30000, 0x100, "files/a.bin"},
      {0x31000, 0x10, "files/d/e/deep.bin"},
      {0x32000, 0x20, "files/d/mid.bin"},
      {0x33000, 0, "files/zero.bin"},
      {0x34000, 0x40, "files/last.bin"},
  };
  const std::vector<DiscExtent>& extents = discExtents();
  ASSERT_EQ(extents.size(), std::size(expected));
  for (size_t i = 0; i < extents.size(); ++i) {
    EXPECT_EQ(extents[i].discOffset, expected[i].offset) << i;
    EXPECT_EQ(extents[i].length, expected[i].length) << i;
    EXPECT_EQ(extents[i].hostPath, path(expected[i].relative)) << i;
  }
  EXPECT_EQ(harness::loggedText(), "[disc] 10 extents mapped\n");
  EXPECT_EQ(getDiscHeader(), boot);
  EXPECT_EQ(getDiscFst(), fst);
  EXPECT_EQ(getDiscTmd(), tmd);
}

TEST_F(FullDiscTest, ReadsServeEachRangeFromItsFiles) {
  const Bytes zeros16(16, 0);
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t length;
    Bytes expected;
  };
  const Case cases[] = {
      {"header end into bi2", 0x400, 0x80, concat(slice(boot, 0x400, 0x40), slice(bi2, 0, 0x40))},
      {"header bytes past 0x440 are never served", 0x43F, 2, Bytes{boot[0x43F], bi2[0]}},
      {"apploader", 0x2440, 0x100, apploader},
      {"apploader runs into zeros", 0x2530, 0x20, concat(slice(apploader, 0xF0, 0x10), zeros16)},
      {"between extents", 0x3000, 0x10, zeros16},
      {"executable", kExecutableOffset + 0x10, 0x20, slice(executable, 0x10, 0x20)},
      {"file table", kFstOffset, uint32_t(fst.size()), fst},
      {"file runs past its end", 0x300F0, 0x20, concat(slice(a, 0xF0, 0x10), zeros16)},
      {"nested file", 0x31000, 0x10, deep},
      {"begins in a gap", 0x31FF0, 0x30, concat(zeros16, mid)},
      {"zero-length file", 0x33000, 0x10, zeros16},
      {"last file", 0x34000, 0x40, last},
      {"past the last extent", 0x40000, 0x10, zeros16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.offset, c.length), c.expected);
  }

  // One read over several files and gaps.
  Bytes wide = read(0x30000, 0x4040);
  Bytes expected(0x4040, 0);
  std::copy(a.begin(), a.end(), expected.begin());
  std::copy(deep.begin(), deep.end(), expected.begin() + 0x1000);
  std::copy(mid.begin(), mid.end(), expected.begin() + 0x2000);
  std::copy(last.begin(), last.end(), expected.begin() + 0x4000);
  EXPECT_EQ(wide, expected);
  EXPECT_EQ(harness::loggedText(), "[disc] 10 extents mapped\n");
}

TEST_F(FullDiscTest, ReadOfLengthZeroChangesNothing) {
  Bytes out(4, 0xEE);
  readDiscExtent(0x30000, 0, out.data());
  EXPECT_EQ(out, Bytes(4, 0xEE));
}

TEST_F(FullDiscTest, MissingFilesReadAsZerosAndAreLoggedAtEveryRead) {
  fs::remove(path("files/last.bin"));
  fs::remove(path("sys/bi2.bin"));
  harness::clearLoggedText();
  EXPECT_EQ(read(0x34000, 0x40), Bytes(0x40, 0));
  EXPECT_EQ(read(0x34010, 0x10), Bytes(0x10, 0));
  EXPECT_EQ(read(0x43C, 8), concat(slice(boot, 0x43C, 4), Bytes(4, 0)));
  std::string lastLine = "[disc] cannot open " + path("files/last.bin") + "\n";
  EXPECT_EQ(harness::loggedText(), lastLine + lastLine + "[disc] cannot open " + path("sys/bi2.bin") + "\n");
}

TEST_F(FullDiscTest, ConsecutiveReadsOfOneFileKeepItOpen) {
  // Replace a.bin's file under its name: reads that stay on the open file
  // still see the old one; a read of another file in between reopens it.
  EXPECT_EQ(read(0x30000, 4), slice(a, 0, 4));
  Bytes replacement = pattern(0x100, 0xA5);
  fs::remove(path("files/a.bin"));
  writeFile("files/a.bin", replacement);
  EXPECT_EQ(read(0x30004, 4), slice(a, 4, 4));
  EXPECT_EQ(read(0x32000, 4), slice(mid, 0, 4));
  EXPECT_EQ(read(0x30004, 4), slice(replacement, 4, 4));
  fs::remove(path("files/a.bin"));
  writeFile("files/a.bin", a);
  EXPECT_EQ(read(0x32004, 4), slice(mid, 4, 4));
  EXPECT_EQ(read(0x30008, 4), slice(a, 8, 4));
}

TEST_F(DiscImageTest, SystemFilesThatDoNotOpenHaveNoExtent) {
  struct Case {
    bool apploader;
    bool executable;
    size_t extents;
  };
  for (const Case& c : {Case{false, false, 3}, Case{true, false, 4}, Case{false, true, 4}, Case{true, true, 5}}) {
    SCOPED_TRACE(testing::Message() << "apploader " << c.apploader << " executable " << c.executable);
    fs::remove_all(folder + "/sys");
    writeFile("sys/boot.bin", header(0x440));
    writeFile("sys/fst.bin", buildFst({}));  // the root only
    if (c.apploader) writeFile("sys/apploader.img", pattern(0x20, 1));
    if (c.executable) writeFile("sys/main.mlk", pattern(0x20, 2));
    harness::clearLoggedText();
    mapDiscImage(folder);
    EXPECT_EQ(discExtents().size(), c.extents);
    EXPECT_EQ(harness::loggedText(), "[disc] " + std::to_string(c.extents) + " extents mapped\n");
    EXPECT_TRUE(getDiscTmd().empty());
    EXPECT_EQ(read(0x2440, 4), c.apploader ? slice(pattern(0x20, 1), 0, 4) : Bytes(4, 0));
    EXPECT_EQ(harness::loggedText().find("cannot open"), std::string::npos);
  }
}

TEST_F(DiscImageTest, MissingOrShortSystemFilesAreFatal) {
  const std::string message = "extracted disc not found under " + folder;
  EXPECT_GUEST_FATAL(mapDiscImage(folder), message);  // nothing there

  writeFile("sys/fst.bin", buildFst({}));
  writeFile("sys/boot.bin", slice(header(0x440), 0, 0x43F));
  EXPECT_GUEST_FATAL(mapDiscImage(folder), message);

  writeFile("sys/boot.bin", header(0x440));
  writeFile("sys/fst.bin", {});
  EXPECT_GUEST_FATAL(mapDiscImage(folder), message);
  fs::remove(path("sys/fst.bin"));
  EXPECT_GUEST_FATAL(mapDiscImage(folder), message);

  writeFile("sys/fst.bin", buildFst({}));
  harness::clearLoggedText();
  mapDiscImage(folder);
  EXPECT_EQ(harness::loggedText(), "[disc] 3 extents mapped\n");
}

TEST_F(DiscImageTest, MalformedFileTablesAreFatal) {
  const std::vector<FstEntry> entries = {
      {false, "one.bin", 0x30000, 4},
      {true, "dir", 0, 4},
      {false, "two.bin", 0x31000, 4},
      {false, "three.bin", 0x32000, 4},
  };
  Bytes good = buildFst(entries);
  auto withCount = [](Bytes b, uint32_t count) {
    putBe32(b, 8, count);
    return b;
  };
  auto changed = [&](size_t index, const std::string& name, uint32_t second) {
    std::vector<FstEntry> copy = entries;
    copy[index].name = name;
    copy[index].second = second;
    return buildFst(copy);
  };
  auto renamed = [&](size_t index, const std::string& name) { return changed(index, name, entries[index].second); };
  struct Case {
    const char* what;
    Bytes table;
  };
  const Case cases[] = {
      {"entry count past the bytes", withCount(good, 1000)},
      {"entry count that wraps 12 * N in 32 bits", withCount(good, 0x15555556)},
      {"entry count 0", withCount(good, 0)},
      {"no room for the root entry", Bytes{1, 0, 0}},
      {"name offset past the bytes", buildFst(entries, 3, 0xFFFFFF)},
      {"name without its NUL", slice(good, 0, good.size() - 1)},
      {"name ..", renamed(2, "..")},
      {"name .", renamed(0, ".")},
      {"name with a slash", renamed(3, "x/y")},
      {"name with a backslash", renamed(3, "x\\y")},
      {"empty name", renamed(1, "")},
      {"directory ending at itself", changed(1, "dir", 2)},
      {"directory ending past the table", changed(1, "dir", 6)},
  };
  const std::string message = "extracted disc not found under " + folder;
  writeFile("sys/boot.bin", header());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("sys/fst.bin", c.table);
    EXPECT_GUEST_FATAL(mapDiscImage(folder), message);
  }

  // A directory nested past its parent's end.
  writeFile("sys/fst.bin", buildFst({{true, "outer", 0, 4}, {true, "inner", 0, 5}, {false, "f", 0x30000, 4},
                                     {false, "g", 0x31000, 4}}));
  EXPECT_GUEST_FATAL(mapDiscImage(folder), message);

  writeFile("sys/fst.bin", good);
  mapDiscImage(folder);
  ASSERT_EQ(discExtents().size(), 6u);
  EXPECT_EQ(discExtents()[3].hostPath, path("files/one.bin"));
  EXPECT_EQ(discExtents()[4].hostPath, path("files/dir/two.bin"));
  EXPECT_EQ(discExtents()[5].hostPath, path("files/three.bin"));
}

// Extents with equal offsets and zero lengths: every extent that overlaps a
// read serves it, in table order, whatever comes before it.
TEST_F(DiscImageTest, ReadsStartAtTheFirstExtentThatEndsAboveTheOffset) {
  writeFile("sys/boot.bin", header());
  Bytes big = pattern(0x100, 0x10);
  Bytes small = pattern(0x10, 0x90);
  writeFile("files/big", big);
  writeFile("files/small", small);
  writeFile("files/empty", {});
  writeFile("sys/fst.bin", buildFst({
                               {false, "big", 0x30000, 0x100},
                               {false, "empty", 0x30040, 0},
                               {false, "small", 0x30040, 0x10},
                               {false, "empty", 0x30080, 0},
                           }));
  mapDiscImage(folder);
  // The small file lies inside the big one and comes after it in the table.
  Bytes expected = slice(big, 0x80, 0x20);
  EXPECT_EQ(read(0x30080, 0x20), expected);
  expected = concat(slice(small, 0, 0x10), slice(big, 0x50, 0x10));
  EXPECT_EQ(read(0x30040, 0x20), expected);
  expected = concat(slice(small, 0x8, 0x8), slice(big, 0x50, 0x8));
  EXPECT_EQ(read(0x30048, 0x10), expected);
}

}  // namespace
