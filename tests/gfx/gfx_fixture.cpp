#include "tests/gfx/gfx_fixture.h"

#include "gfx/command_parser.h"
#include "gfx/constant_buffers.h"
#include "gfx/fifo.h"
#include "gfx/graphics_devices.h"
#include "gfx/guest_range.h"
#include "gfx/perf.h"
#include "gfx/pixel_engine.h"
#include "gfx/registers.h"
#include "gfx/texture_cache.h"
#include "hw/mmio.h"

void GfxTest::SetUp() {
  GuestTest::SetUp();
  clearRegisterDispatch();
  installGraphicsDevices();
  clearGraphicsState();
  resetFifo();
  resetPixelEngine();
  resetCommandParser();
  clearTextureCache();
  resetConstantBuffers();
  resetUnmappedReports();
  resetGraphicsPerf(false);
  setRenderer(&rec);
}

void GfxTest::TearDown() {
  setRenderer(nullptr);
  clearRegisterDispatch();
  GuestTest::TearDown();
}

std::vector<uint8_t> GfxTest::cpLoad(uint8_t reg, uint32_t value) {
  std::vector<uint8_t> s{0x08, reg};
  put32(s, value);
  return s;
}

std::vector<uint8_t> GfxTest::bpLoad(uint8_t reg, uint32_t value) {
  return {0x61, reg, uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

std::vector<uint8_t> GfxTest::xfLoad(uint16_t address, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> s{0x10};
  put16(s, uint32_t(values.size() - 1));
  put16(s, address);
  for (uint32_t v : values) put32(s, v);
  return s;
}

void GfxTest::parse(const std::vector<uint8_t>& stream) {
  ASSERT_EQ(parseFifo(stream.data(), stream.size(), 0), stream.size());
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
