// The fixture of the kernel's driver tests: the kernel's functions and the
// runtime's hooks installed, and the hardware's own register blocks (PI, MI,
// EXI, SI, AI) answering the drivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/harness/harness.h"

class DeviceTest : public GuestTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};
