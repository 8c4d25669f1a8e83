// The fixture of the runtime library's tests: the library installed, the
// device fakes reset, the exit-time destructor list empty.
#pragma once

#include <gtest/gtest.h>

#include "guest/system/runtime/runtime_library.h"
#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_runtime_guestTable;

class RuntimeLibraryTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    installTable(guest_runtime_guestTable);
    guest_runtime::forgetGlobalDestructors();
  }
};
