// The remote's output reports and the input reports it sends back.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/input/bt_fixture.h"

namespace {

using namespace bt_test;
using harness::loggedText;

class ReportTest : public BtTest {
 protected:
  void SetUp() override {
    BtTest::SetUp();
    connect();
    openHidChannels();
  }
  std::vector<Bytes> output(const Bytes& report) {
    handleRemoteOutputReport(report.data(), uint32_t(report.size()));
    return inputReports();
  }
  static Bytes read(uint8_t space, uint32_t address, uint16_t size) {
    return {0x17, space, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), uint8_t(size >> 8),
            uint8_t(size)};
  }
  static Bytes write(uint8_t space, uint32_t address, uint8_t size, uint8_t fill) {
    Bytes r{0x16, space, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), size};
    r.resize(22, fill);
    return r;
  }
};

TEST_F(ReportTest, SettingReportsAndTheirAcknowledgements) {
  EXPECT_TRUE(output({0x11, 0x10}).empty());
  EXPECT_EQ(remoteReportSettings().ledNibble, 1);
  EXPECT_EQ(output({0x13, 0x06}), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x13, 0x00}}));
  EXPECT_EQ(output({0x15, 0x00}), (std::vector<Bytes>{{0x20, 0x00, 0x00, 0x18, 0x00, 0x00, 0xC0}}));
  EXPECT_TRUE(output({0x14, 0x04}).empty());
  EXPECT_EQ(output({0x15}), (std::vector<Bytes>{{0x20, 0x00, 0x00, 0x1C, 0x00, 0x00, 0xC0}}));
  EXPECT_EQ(output({0x19, 0x02}), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x19, 0x00}}));
  EXPECT_EQ(output({0x1A, 0x02}), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x1A, 0x00}}));
  EXPECT_TRUE(output({0x10, 0x02}).empty());
  EXPECT_TRUE(output({0x18, 0x02}).empty());
  EXPECT_TRUE(output({0x12}).empty()) << "no flag in a report of the ID alone";
  EXPECT_TRUE(output({}).empty());
  EXPECT_TRUE(output({0x1B, 0x02}).empty());
  EXPECT_NE(loggedText().find("[qelmote] output report 1b\n"), std::string::npos);
}

TEST_F(ReportTest, AModeReportIsAcknowledgedAndForcesTheNextReport) {
  EXPECT_EQ(output({0x12, 0x06, 0x33}), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x12, 0x00}}));
  advance(1);
  const std::vector<Bytes> reports = inputReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].size(), 18u);
  EXPECT_EQ(reports[0][0], 0x33);
}

TEST_F(ReportTest, ButtonsOnlyModeReportsChangesOnly) {
  advance(1000000);
  EXPECT_TRUE(inputReports().empty());
  hostWindowState.keyDown[kVkReturn] = 1;
  advance(100000);
  EXPECT_EQ(inputReports(), (std::vector<Bytes>{{0x30, 0x10, 0x00}}));
  advance(1000000);
  EXPECT_TRUE(inputReports().empty());
  hostWindowState.keyDown[kVkReturn] = 0;
  advance(100000);
  EXPECT_EQ(inputReports(), (std::vector<Bytes>{{0x30, 0x00, 0x00}}));
}

TEST_F(ReportTest, ContinuousAccelerometerReportsEveryFiveMilliseconds) {
  output({0x12, 0x04, 0x31});
  advance(1);
  EXPECT_EQ(inputReports(), (std::vector<Bytes>{{0x31, 0x00, 0x00, 0x80, 0x80, 0x9A}}));
  advance(303000);
  EXPECT_TRUE(inputReports().empty());
  advance(750);
  EXPECT_EQ(inputReports().size(), 1u);
}

TEST(RemoteAccelerometer, CountsAreClampedAndUndefinedValuesReadAsRest) {
  EXPECT_EQ(accelerometerCounts(-5.0f), 0);
  EXPECT_EQ(accelerometerCounts(5.0f), 1023);
  EXPECT_EQ(accelerometerCounts(1.0f), 616);
  EXPECT_EQ(accelerometerCounts(0.0f), 512);
  EXPECT_EQ(accelerometerCounts(std::nanf("")), 512);
  EXPECT_EQ(accelerometerCounts(INFINITY), 1023);
}

struct ReadCase {
  const char* name;
  Bytes request;
  std::vector<Bytes> replies;
};

TEST_F(ReportTest, ReadsOfMemoryAndRegisters) {
  auto reply = [](uint8_t sizeError, uint16_t address, Bytes data) {
    Bytes r{0x21, 0x00, 0x00, sizeError, uint8_t(address >> 8), uint8_t(address)};
    data.resize(16, 0);
    r.insert(r.end(), data.begin(), data.end());
    return r;
  };
  const Bytes ir{0xA1, 0xAA, 0x8B, 0x99, 0xAE, 0x9E, 0x78, 0x30, 0xA7, 0x74, 0xD3, 0xA1, 0xAA, 0x8B, 0x99, 0xAE};
  const std::vector<ReadCase> cases = {
      {"calibration", read(0x00, 0x16, 10),
       {reply(0x90, 0x16, {0x80, 0x80, 0x80, 0x00, 0x9A, 0x9A, 0x9A, 0x00, 0x00, 0xA3})}},
      {"two chunks", read(0x00, 0x0000, 32),
       {reply(0xF0, 0x0000, ir), reply(0xF0, 0x0010, {0x9E, 0x78, 0x30, 0xA7, 0x74, 0xD3, 0x80, 0x80, 0x80, 0x00, 0x9A, 0x9A, 0x9A, 0x00, 0x00, 0xA3})}},
      {"past the end", read(0x00, 0x16F8, 16), {reply(0x70, 0x16F8, {}), reply(0x78, 0x1700, {})}},
      {"extension page", read(0x04, 0xA40000, 6), {reply(0x57, 0x0000, {})}},
      {"unknown page", read(0x04, 0xC00010, 1), {reply(0x08, 0x0010, {})}},
      {"size 0", read(0x00, 0x0000, 0), {}},
      {"cut short", {0x17, 0x00, 0x00, 0x00, 0x00, 0x00}, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(output(c.request), c.replies);
  }
}

TEST_F(ReportTest, WritesOfMemoryAndRegisters) {
  EXPECT_EQ(output(write(0x00, 0x0100, 20, 0x5A)), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x16, 0x00}}));
  EXPECT_EQ(remoteMemory().memoryImage[0x10F], 0x5A);
  EXPECT_EQ(remoteMemory().memoryImage[0x110], 0x00) << "at most 16 bytes";
  EXPECT_EQ(output(write(0x04, 0xB000F8, 16, 0x33)), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x16, 0x00}}));
  EXPECT_EQ(remoteMemory().irRegisters[0xFF], 0x33);
  EXPECT_EQ(remoteMemory().irRegisters[0xF7], 0x00);
  EXPECT_EQ(output(write(0x04, 0xA30001, 1, 0x44)).size(), 1u);
  EXPECT_EQ(remoteMemory().speakerRegisters[0x01], 0x44);
  EXPECT_EQ(output(write(0x04, 0xA40000, 4, 0x11)), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x16, 0x07}}));
  EXPECT_EQ(output(write(0x00, 0x1700, 4, 0x11)), (std::vector<Bytes>{{0x22, 0x00, 0x00, 0x16, 0x08}}));
  EXPECT_EQ(output(write(0x00, 0x16FE, 16, 0x22)).size(), 1u);
  EXPECT_EQ(remoteMemory().memoryImage[0x16FF], 0x22);
  Bytes shortWrite = write(0x00, 0x0200, 4, 0x66);
  shortWrite.resize(21);
  EXPECT_TRUE(output(shortWrite).empty());
  EXPECT_EQ(remoteMemory().memoryImage[0x200], 0x00);
}

struct IrCase {
  const char* name;
  RemoteState state;
  Bytes basic;
};

TEST(RemoteIrData, DotsFollowThePointerAndTwist) {
  RemoteState centre;
  centre.pointerValid = 1;
  RemoteState invalid = centre;
  invalid.pointerValid = 0;
  RemoteState outside = centre;
  outside.pointerX = 2.0f;
  RemoteState undefined = centre;
  undefined.pointerX = std::nanf("");
  const Bytes none(10, 0xFF);
  const std::vector<IrCase> cases = {
      {"centre", centre, {0xAB, 0xB9, 0x56, 0x55, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"invalid", invalid, none},
      {"outside", outside, none},
      {"undefined", undefined, none},
  };
  for (const IrCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> basic;
    appendBasicIrBytes(basic, c.state);
    EXPECT_EQ(basic, c.basic);
  }
  std::vector<uint8_t> extended;
  appendExtendedIrBytes(extended, centre);
  EXPECT_EQ(extended, (Bytes{0xAB, 0xB9, 0x53, 0x55, 0xB9, 0x63, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
