#include "tests/harness/harness.h"

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

namespace harness {
namespace {

std::mutex logMutex;
std::string logText;

void observeLog(const char* text, size_t length) {
  std::lock_guard<std::mutex> lock(logMutex);
  logText.append(text, length);
}

[[noreturn]] void throwFatal(const char* message) { throw GuestFatal{message}; }

// Fakes reach the dispatch table through a fixed set of trampolines.
constexpr size_t kFakeSlots = 512;
std::array<FakeFunction, kFakeSlots> fakes;
size_t fakesUsed = 0;

template <size_t I>
void trampoline(GuestCpuContext& ctx) {
  fakes[I](ctx);
}

template <size_t... I>
constexpr std::array<GuestFunction, sizeof...(I)> makeTrampolines(std::index_sequence<I...>) {
  return {&trampoline<I>...};
}
constexpr auto trampolines = makeTrampolines(std::make_index_sequence<kFakeSlots>());

const GuestFunctionEntry noEntries[1] = {{0, nullptr}};

}  // namespace

std::string loggedText() {
  std::lock_guard<std::mutex> lock(logMutex);
  return logText;
}

void clearLoggedText() {
  std::lock_guard<std::mutex> lock(logMutex);
  logText.clear();
}

void writeBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) guestBase[uint32_t(address + i)] = bytes[i];
}

std::vector<uint8_t> readBytes(uint32_t address, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = guestBase[uint32_t(address + i)];
  return out;
}

void writeString(uint32_t address, const std::string& text) {
  for (size_t i = 0; i <= text.size(); ++i) guestBase[uint32_t(address + i)] = i < text.size() ? uint8_t(text[i]) : 0;
}

}  // namespace harness

void GuestTest::SetUp() {
  static bool once = [] {
    setLogObserver(harness::observeLog);
    reserveGuestMemory();
    registerGuestFunctions(GuestFunctionTable{harness::noEntries, 0, nullptr, 0});
    return true;
  }();
  (void)once;
  setFatalHandler(harness::throwFatal);
  zeroGuestMemory();
  clearDispatchTable();
  std::memset(&guestContext, 0, sizeof guestContext);
  guestContext.r[1] = harness::kHarnessStackTop;
  pollFlag.store(0);
  harness::fakesUsed = 0;
  harness::clearLoggedText();
}

void GuestTest::TearDown() {
  for (size_t i = 0; i < harness::fakesUsed; ++i) harness::fakes[i] = nullptr;
  harness::fakesUsed = 0;
  clearDispatchTable();
}

void GuestTest::installFake(uint32_t address, harness::FakeFunction fn) {
  ASSERT_LT(harness::fakesUsed, harness::kFakeSlots) << "too many fakes in one test";
  ASSERT_TRUE(address % 4 == 0 && address - 0x80000000u <= 0x17FFFFFu) << "not a guest function address";
  size_t slot = harness::fakesUsed++;
  harness::fakes[slot] = std::move(fn);
  dispatchTable[(address - 0x80000000u) >> 2] = harness::trampolines[slot];
}

void GuestTest::installTable(const GuestFunctionTable& table) { registerGuestFunctions(table); }
