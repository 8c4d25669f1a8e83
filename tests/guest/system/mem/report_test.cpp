// The warning print and the fatal assertion.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

constexpr uint32_t kFile = 0x80500000;
constexpr uint32_t kFormat = 0x80500400;
constexpr uint32_t kArgText = 0x80500800;

class ReportTest : public MemTest {};

TEST_F(ReportTest, WarnfPrintsTheCutNameAndTheMessage) {
  struct Case {
    const char* file;
    const char* printed;
  };
  const Case cases[] = {{"heap.cpp", "heap"}, {"a.b.c", "a"}, {"noext", "noext"}, {".hidden", ""}};
  for (const Case& c : cases) {
    harness::clearLoggedText();
    harness::writeString(kFile, c.file);
    harness::writeString(kFormat, "value %d of %s");
    harness::writeString(kArgText, "ten");
    call(kWarnf, 1, kFile, kFormat, 42, kArgText);
    std::string expected = std::string("[guest] value 42 of ten\n");
    if (*c.printed != 0) expected = std::string("[guest] ") + c.printed + "\n" + expected;
    EXPECT_EQ(harness::loggedText(), expected) << c.file;
  }
}

TEST_F(ReportTest, WarnfDisabledOrWithoutDotInTheFirst256CharactersPrintsNothing) {
  harness::writeString(kFile, "file.c");
  harness::writeString(kFormat, "text");
  harness::clearLoggedText();
  call(kWarnf, 0, kFile, kFormat);
  harness::writeString(kFile, std::string(300, 'n') + ".c");
  call(kWarnf, 1, kFile, kFormat);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(ReportTest, LongMessagesAreCutTo2047Characters) {
  std::vector<std::string> reports;
  installFake(0x80183c58, [&](GuestCpuContext& c) { reports.push_back(readGuestString(c.r[4], 4096)); });
  harness::writeString(kFile, "f.c");
  harness::writeString(kFormat, std::string(3000, 'x'));
  call(kWarnf, 1, kFile, kFormat);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "f");
  EXPECT_EQ(reports[1], std::string(2047, 'x'));
}

TEST_F(ReportTest, PanicfPrintsThreeLinesAndStopsThroughOsPanicAtLine190) {
  harness::writeString(kFile, "scene.cpp");
  harness::writeString(kFormat, "bad index %d");
  EXPECT_GUEST_FATAL(call(kPanicf, kFile, 77, kFormat, 9), "OSPanic in report.cpp:190: fatal assertion");
  const std::string expected = "[guest] Failed assertion\n[guest] scene:77\n[guest] bad index 9\n";
  EXPECT_NE(harness::loggedText().find(expected), std::string::npos) << harness::loggedText();
}

TEST_F(ReportTest, PanicfReturnsShouldOsPanicReturn) {
  installFake(0x800eec80, [](GuestCpuContext&) {});
  harness::writeString(kFile, std::string(400, 'n'));
  harness::writeString(kFormat, "m");
  call(kPanicf, kFile, 1, kFormat);
  EXPECT_NE(harness::loggedText().find("[guest] " + std::string(255, 'n') + ":1\n"), std::string::npos);
  EXPECT_EQ(ctx.r[1], harness::kHarnessStackTop);
  EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
}

}  // namespace
