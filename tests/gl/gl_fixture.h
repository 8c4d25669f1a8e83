// A GL renderer drawing into the whole 640 × 528 EFB at scale 1, without
// swaps: the set-up shared by the tests that read back EFB pixels.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx/gl_renderer.h"
#include "gfx/registers.h"
#include "tests/gfx/gfx_fixture.h"

class GlEfbTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    setenv("ZANDORO_SCALE", "1", 1);
    installGlRenderer();
    setSwapOnPresent(false);
    renderer().initRenderer();
    renderer().uploadGeometry();
    // Whole-EFB scissor and viewport (y down), colour writes.
    s_bp_regs[0x20] = 0;
    s_bp_regs[0x21] = (639u << 12) | 527;
    s_bp_regs[0x41] = 0x18;
    setXf(0x101A, 320.0f);
    setXf(0x101B, -264.0f);
    setXf(0x101D, 320.0f);
    setXf(0x101E, 264.0f);
  }

  void TearDown() override {
    renderer().uploadGeometry();
    GfxTest::TearDown();
  }

  static void setXf(uint32_t address, float value) { std::memcpy(&s_xf_mem[address], &value, 4); }

  // The whole EFB to (0, 0, 0, 0), depth to its far value, through a copy
  // with the clear bit.
  static void clearEfb() {
    s_bp_regs[0x4F] = 0;
    s_bp_regs[0x50] = 0;
    s_bp_regs[0x51] = 0xFFFFFF;
    s_bp_regs[0x49] = 0;
    s_bp_regs[0x4A] = 639 | (527u << 10);
    s_bp_regs[0x4B] = 0x00100000 / 32;
    renderer().onBpWrite(0x52, 0, 0x60 | 0x800);
  }
};
