#include <gtest/gtest.h>

#include "runtime/log.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests re-run the binary: the runtime starts threads and fibers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  installHostFaultHandler();
  return RUN_ALL_TESTS();
}
