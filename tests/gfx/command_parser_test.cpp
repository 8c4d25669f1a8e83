#include <gtest/gtest.h>

#include "gfx/command_parser.h"
#include "gfx/registers.h"
#include "runtime/guest_memory.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

using ParserTest = GfxTest;

TEST_F(ParserTest, IncompleteCommandsReturnTheirOffset) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
  };
  std::vector<uint8_t> xf = xfLoad(0x1000, {1, 2});
  const Case cases[] = {
      {"bp load", {0x61, 0x47, 0x00, 0x12}},
      {"cp load", {0x08, 0x50, 0x00}},
      {"xf header", {0x10, 0x00, 0x01, 0x10}},
      {"xf values", std::vector<uint8_t>(xf.begin(), xf.end() - 1)},
      {"indexed xf", {0x20, 0x00, 0x01, 0x10}},
      {"display list", {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"primitive header", {0x90, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = bpLoad(0x47, 1) + c.tail;
    EXPECT_EQ(parseFifo(s.data(), s.size(), 0), 5u) << c.name;
  }
  EXPECT_EQ(parseFifo(nullptr, 0, 0), 0u);
}

TEST_F(ParserTest, PrimitiveWaitsForAllItsVertices) {
  parse(cpLoad(0x50, 0x200) + cpLoad(0x70, 0x9));  // position, three floats: 12 bytes
  std::vector<uint8_t> s{0x90, 0x00, 0x03};
  s.resize(3 + 35);
  EXPECT_EQ(parseFifo(s.data(), s.size(), 0), 0u);
  s.resize(3 + 36);
  EXPECT_EQ(parseFifo(s.data(), s.size(), 0), s.size());
  ASSERT_EQ(rec.draws.size(), 1u);
  EXPECT_EQ(rec.draws[0].vertices.size(), 3u);
}

TEST_F(ParserTest, XfLoads) {
  parse(xfLoad(0x0010, {0x3F800000}));  // n = 0: 9 bytes, one word
  EXPECT_EQ(xfLoad(0x0010, {0}).size(), 9u);
  EXPECT_EQ(s_xf_mem[0x10], 0x3F800000u);
  parse(xfLoad(0x10FE, {1, 2, 3}));
  EXPECT_EQ(s_xf_mem[0x10FE], 1u);
  EXPECT_EQ(s_xf_mem[0x10FF], 2u);
}

TEST_F(ParserTest, IndexedXfLoadReadsTheArrayAndStopsBelowTheRegisters) {
  // Array 12 at 0x00200000, stride 0x40; index 2 -> 0x00200080.
  memWrite32(0x00200080, 0x11111111);
  memWrite32(0x00200084, 0x22222222);
  parse(cpLoad(0xAC, 0x80200000) + cpLoad(0xBC, 0x40));
  s_vs_consts_ok = 1;
  parse({0x20, 0x00, 0x02, 0x10, 0x20});  // two words to XF 0x020
  EXPECT_EQ(s_xf_mem[0x20], 0x11111111u);
  EXPECT_EQ(s_xf_mem[0x21], 0x22222222u);
  EXPECT_EQ(s_vs_consts_ok, 0);
  parse({0x20, 0x00, 0x02, 0x1F, 0xFF});  // at 0xFFF: one word stored
  EXPECT_EQ(s_xf_mem[0xFFF], 0x11111111u);
  EXPECT_EQ(s_xf_mem[0x1000], 0u);
  // Arrays 13-15 follow opcodes 0x28, 0x30, 0x38.
  parse(cpLoad(0xAF, 0x00200084) + std::vector<uint8_t>{0x38, 0x00, 0x00, 0x00, 0x30});
  EXPECT_EQ(s_xf_mem[0x30], 0x22222222u);
}

TEST_F(ParserTest, CpLoadInvalidatesVertexConstantsOnlyOnChange) {
  parse(cpLoad(0x50, 0x200));
  s_vs_consts_ok = 1;
  parse(cpLoad(0x50, 0x200));
  EXPECT_EQ(s_vs_consts_ok, 1);
  parse(cpLoad(0x50, 0x600));
  EXPECT_EQ(s_vs_consts_ok, 0);
  EXPECT_EQ(s_cp_regs[0x50], 0x600u);
  s_vs_consts_ok = 1;
  parse(xfLoad(0x1000, {0}));  // identical words still invalidate
  EXPECT_EQ(s_vs_consts_ok, 0);
}

TEST_F(ParserTest, SelfCallingDisplayListStopsAtFiveLevels) {
  // At 0x00300000: a token load that counts the levels, then a call of itself.
  std::vector<uint8_t> list = bpLoad(0x48, 0x0001) + std::vector<uint8_t>{0x40, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 14};
  harness::writeBytes(0x80300000, list);
  parse({0x40, 0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 14});
  EXPECT_EQ(rec.bpWrites.size(), 5u);
  parse({0x40, 0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 14});  // depth is back to 0
  EXPECT_EQ(rec.bpWrites.size(), 10u);
}

TEST_F(ParserTest, DisplayListDropsItsIncompleteTail) {
  harness::writeBytes(0x80300000, bpLoad(0x47, 0x55) + std::vector<uint8_t>{0x61, 0x47});
  parse({0x40, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 7});
  EXPECT_EQ(s_bp_regs[0x47], 0x55u);
  EXPECT_EQ(rec.bpWrites.size(), 1u);
}

TEST_F(ParserTest, DisplayListOutsideGuestMemoryIsSkippedWithOneReport) {
  parse({0x40, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00});
  parse({0x40, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00});
  // One that runs off the end of main memory: the mapped part is parsed.
  harness::writeBytes(0x817FFFFB, bpLoad(0x47, 0x77));
  parse({0x40, 0x01, 0x7F, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(s_bp_regs[0x47], 0x77u);
  std::string log = harness::loggedText();
  size_t first = log.find("[gfx] display list at 05000000");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("[gfx] display list", first + 1), std::string::npos);
}

TEST_F(ParserTest, UnknownOpcodesAreReportedTwentyTimes) {
  std::vector<uint8_t> s(21, 0x01);
  s.push_back(0x00);
  parse(s);
  std::string log = harness::loggedText();
  EXPECT_NE(log.find("[pigmo] unknown opcode 01 at 0/22 (dl=0)\n"), std::string::npos);
  EXPECT_NE(log.find("[pigmo] unknown opcode 01 at 19/22 (dl=0)\n"), std::string::npos);
  EXPECT_EQ(log.find("at 20/22"), std::string::npos);
}

TEST_F(ParserTest, UnknownOpcodeInsideADisplayListSaysSo) {
  harness::writeBytes(0x80300000, {0x00, 0xFF});
  parse({0x40, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 2});
  EXPECT_NE(harness::loggedText().find("[pigmo] unknown opcode ff at 1/2 (dl=1)\n"), std::string::npos);
}

TEST_F(ParserTest, ZeroCountStripIsThreeBytesAndReachesTheDrawEntry) {
  parse({0x98, 0x00, 0x00, 0x00});
  EXPECT_TRUE(rec.draws.empty());
  EXPECT_EQ(rec.inits, 0);  // a count of 0 returns before anything
}

TEST_F(ParserTest, VertexSizes) {
  struct Case {
    const char* name;
    uint32_t lo, hi, a, b, c;
    uint32_t size;
  };
  const Case cases[] = {
      {"position xyz float", 0x200, 0, 0x9, 0, 0, 12},
      {"position xy s16", 0x200, 0, 0x6, 0, 0, 4},
      {"matrix indices 0-8", 0x1FF, 0, 0, 0, 0, 9},
      {"position 8-bit index", 0x400, 0, 0x9, 0, 0, 1},
      {"position 16-bit index", 0x600, 0, 0x9, 0, 0, 2},
      {"normal nbt s8", 0x800, 0, 1u << 9 | 1u << 10, 0, 0, 9},
      {"normal nbt indexed, separate", 0x1000, 0, 1u << 9 | 1u << 31, 0, 0, 3},
      {"normal indexed, bit 31 only", 0x1000, 0, 1u << 31, 0, 0, 1},
      {"colour0 rgb565", 0x2000, 0, 0, 0, 0, 2},
      {"colour0 rgba6666", 0x2000, 0, 4u << 14, 0, 0, 3},
      {"colour1 encoding 6", 0x8000, 0, 6u << 18, 0, 0, 4},
      {"colour1 encoding 7", 0x8000, 0, 7u << 18, 0, 0, 4},
      {"tex0 st float", 0, 0x1, 1u << 21 | 4u << 22, 0, 0, 8},
      {"tex1 s u16", 0, 0x4, 0, 2u << 1, 0, 2},
      {"tex4 st s8", 0, 0x100, 0, 1u << 27 | 1u << 28, 0, 2},
      {"tex7 st float", 0, 0x4000, 0, 0, 1u << 23 | 4u << 24, 8},
      {"type 5 takes nothing", 0x200, 0, 5u << 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    s_cp_regs[0x50] = c.lo;
    s_cp_regs[0x60] = c.hi;
    s_cp_regs[0x73] = c.a;
    s_cp_regs[0x83] = c.b;
    s_cp_regs[0x93] = c.c;
    EXPECT_EQ(vertexSize(3), c.size) << c.name;
  }
}

TEST_F(ParserTest, NopOpcodes) {
  parse({0x00, 0x44, 0x48});
  EXPECT_EQ(harness::loggedText().find("unknown opcode"), std::string::npos);
}

}  // namespace
