// The test harness: guest memory and the guest processor reset for every
// test, fake translated functions installed at guest addresses for one test,
// calls by guest address, guest memory helpers, the log captured, and
// fatal errors turned into checked expectations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/guest.h"

namespace harness {

// Thrown in place of ending the process when a test reaches fatalError.
struct GuestFatal {
  std::string message;
};

// The return address the harness stores in LR for its calls.
inline constexpr uint32_t kHarnessReturn = 0x80000100;
// A guest stack the harness gives r1 (main memory, grows down).
inline constexpr uint32_t kHarnessStackTop = 0x81700000;

using FakeFunction = std::function<void(GuestCpuContext&)>;

// Every line logged since the test began.
std::string loggedText();
void clearLoggedText();

// Bytes and strings in guest memory.
void writeBytes(uint32_t address, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(uint32_t address, size_t count);
void writeString(uint32_t address, const std::string& text);  // with the zero byte

}  // namespace harness

// Base of every test that touches guest memory or runs translated code.
class GuestTest : public ::testing::Test {
 protected:
  GuestCpuContext& ctx = guestContext;

  void SetUp() override;
  void TearDown() override;

  // Installs fn at a guest address for the length of this test.
  void installFake(uint32_t address, harness::FakeFunction fn);
  // Installs the functions of a generated table (e.g. a library's own).
  void installTable(const GuestFunctionTable& table);

  // Calls a guest address with integer arguments in r3.. and returns r3.
  template <class... Args>
  uint32_t call(uint32_t address, Args... args) {
    return guestCall(ctx, address, harness::kHarnessReturn, args...);
  }
};

// Runs `statement` and expects it to end in fatalError with exactly `text`.
#define EXPECT_GUEST_FATAL(statement, text)                                      \
  do {                                                                           \
    bool reached_ = false;                                                       \
    try {                                                                        \
      statement;                                                                 \
    } catch (const harness::GuestFatal& fatal_) {                                \
      reached_ = true;                                                           \
      EXPECT_EQ(fatal_.message, std::string(text));                              \
    }                                                                            \
    EXPECT_TRUE(reached_) << "expected a fatal error: " << (text);               \
  } while (0)
