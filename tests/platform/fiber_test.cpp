#include "platform/fiber.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using platform::Fiber;

uint32_t readMxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
void writeMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }
uint16_t readFpuControl() {
  uint16_t v;
  __asm__ volatile("fnstcw %0" : "=m"(v));
  return v;
}
void writeFpuControl(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v)); }

// Each fiber of a test returns control to `home` and never returns itself.
struct Shared {
  Fiber* home = nullptr;
  std::vector<int> trace;
  uintptr_t stackAddress = 0;
};

TEST(FiberTest, ThreadBecomesAFiberOnce) {
  std::thread([] {
    EXPECT_EQ(platform::currentFiber(), nullptr);
    Fiber* f = platform::convertThreadToFiber();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(platform::convertThreadToFiber(), f);
    EXPECT_EQ(platform::currentFiber(), f);
  }).join();
}

TEST(FiberTest, SwitchingRunsEachFiberWhereItStopped) {
  static Shared s;
  s = Shared{};
  s.home = platform::convertThreadToFiber();
  auto body = [](void* arg) {
    int id = int(reinterpret_cast<intptr_t>(arg));
    for (int round = 0;; ++round) {
      s.trace.push_back(id * 10 + round);
      platform::switchToFiber(s.home);
    }
  };
  Fiber* a = platform::createFiber(64 * 1024, body, reinterpret_cast<void*>(1));
  Fiber* b = platform::createFiber(64 * 1024, body, reinterpret_cast<void*>(2));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  platform::switchToFiber(a);
  EXPECT_EQ(platform::currentFiber(), s.home);
  platform::switchToFiber(b);
  platform::switchToFiber(b);
  platform::switchToFiber(a);
  platform::switchToFiber(s.home);  // to itself: nothing happens
  EXPECT_EQ(s.trace, (std::vector<int>{10, 20, 21, 11}));
  platform::deleteFiber(a);
  platform::deleteFiber(b);
}

// Recursion that really uses its frames; notes the deepest frame's address.
uintptr_t deepestFrame = 0;
[[gnu::noinline]] int useStack(int depth) {
  volatile char block[1024];
  block[0] = char(depth);
  block[sizeof block - 1] = char(depth);
  if (depth == 0) {
    deepestFrame = reinterpret_cast<uintptr_t>(&block[0]);
    return 0;
  }
  return useStack(depth - 1) + block[0] - char(depth);
}

TEST(FiberTest, EachFiberHasItsOwnStackOfTheAskedSize) {
  static Shared s;
  s = Shared{};
  s.home = platform::convertThreadToFiber();
  static uintptr_t stackOf[2];
  auto body = [](void* arg) {
    int id = int(reinterpret_cast<intptr_t>(arg));
    volatile char marker = 0;
    stackOf[id] = reinterpret_cast<uintptr_t>(&marker);
    // About 3 MB deep in a 4 MB stack.
    useStack(3000);
    s.stackAddress = deepestFrame;
    for (;;) platform::switchToFiber(s.home);
  };
  Fiber* a = platform::createFiber(4 * 1024 * 1024, body, reinterpret_cast<void*>(0));
  Fiber* b = platform::createFiber(4 * 1024 * 1024, body, reinterpret_cast<void*>(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  platform::switchToFiber(a);
  uintptr_t deepA = s.stackAddress;
  platform::switchToFiber(b);
  volatile char here = 0;
  uintptr_t mine = reinterpret_cast<uintptr_t>(&here);
  EXPECT_GT(stackOf[0] - deepA, uintptr_t(2) * 1024 * 1024);
  EXPECT_LT(stackOf[0] - deepA, uintptr_t(4) * 1024 * 1024);
  // Three stacks, none inside another's 4 MB.
  auto apart = [](uintptr_t x, uintptr_t y) { return (x > y ? x - y : y - x) >= uintptr_t(4) * 1024 * 1024; };
  EXPECT_TRUE(apart(stackOf[0], stackOf[1]));
  EXPECT_TRUE(apart(stackOf[0], mine));
  EXPECT_TRUE(apart(stackOf[1], mine));
  platform::deleteFiber(a);
  platform::deleteFiber(b);
}

TEST(FiberTest, FloatingPointControlTravelsWithEachFiber) {
  static Shared s;
  static uint32_t seenMxcsr[3];
  static uint16_t seenControl[3];
  s = Shared{};
  s.home = platform::convertThreadToFiber();
  const uint32_t homeMxcsr = readMxcsr();
  const uint16_t homeControl = readFpuControl();
  // The fiber inherits its creator's settings (flush to zero here).
  writeMxcsr(homeMxcsr | 0x8000);
  Fiber* f = platform::createFiber(64 * 1024, [](void*) {
    seenMxcsr[0] = readMxcsr();
    seenControl[0] = readFpuControl();
    writeMxcsr((readMxcsr() & ~0x6000u) | 0x6000);               // round toward zero
    writeFpuControl(uint16_t((readFpuControl() & ~0x300) | 0x000));  // single precision
    platform::switchToFiber(s.home);
    seenMxcsr[1] = readMxcsr();
    seenControl[1] = readFpuControl();
    for (;;) platform::switchToFiber(s.home);
  }, nullptr);
  writeMxcsr(homeMxcsr);
  ASSERT_NE(f, nullptr);
  platform::switchToFiber(f);
  seenMxcsr[2] = readMxcsr();
  seenControl[2] = readFpuControl();
  writeMxcsr(homeMxcsr | 0x2000);  // round down, while the fiber is away
  platform::switchToFiber(f);
  uint32_t homeAfter = readMxcsr();
  writeMxcsr(homeMxcsr);

  EXPECT_EQ(seenMxcsr[0], homeMxcsr | 0x8000);
  EXPECT_EQ(seenControl[0], homeControl);
  EXPECT_EQ(seenMxcsr[2], homeMxcsr);  // the fiber's rounding stayed with it
  EXPECT_EQ(seenControl[2], homeControl);
  EXPECT_EQ(seenMxcsr[1], ((homeMxcsr | 0x8000) & ~0x6000u) | 0x6000);
  EXPECT_EQ(seenControl[1], uint16_t(homeControl & ~0x300));
  EXPECT_EQ(homeAfter, homeMxcsr | 0x2000);
  EXPECT_EQ(readFpuControl(), homeControl);
  platform::deleteFiber(f);
}

TEST(FiberTest, DeletingReleasesTheStack) {
  static Shared s;
  s = Shared{};
  s.home = platform::convertThreadToFiber();
  Fiber* f = platform::createFiber(256 * 1024, [](void*) {
    volatile char marker = 0;
    s.stackAddress = reinterpret_cast<uintptr_t>(&marker);
    for (;;) platform::switchToFiber(s.home);
  }, nullptr);
  ASSERT_NE(f, nullptr);
  platform::switchToFiber(f);
  void* page = reinterpret_cast<void*>(s.stackAddress & ~uintptr_t(4095));
  EXPECT_EQ(msync(page, 4096, MS_ASYNC), 0);
  platform::deleteFiber(f);
  errno = 0;
  EXPECT_EQ(msync(page, 4096, MS_ASYNC), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(FiberTest, ImpossibleStacksAreRefused) {
  auto never = [](void*) { std::abort(); };
  EXPECT_EQ(platform::createFiber(size_t(1) << 50, never, nullptr), nullptr);
  EXPECT_EQ(platform::createFiber(0, never, nullptr), nullptr);
  // A thread's own fiber and null are not released.
  platform::deleteFiber(nullptr);
  platform::deleteFiber(platform::convertThreadToFiber());
  EXPECT_EQ(platform::currentFiber(), platform::convertThreadToFiber());
}

[[gnu::noinline]] int recurseForever(int depth) {
  volatile char block[512];
  block[0] = char(depth);
  if (depth == -1) return 0;  // never: keeps the recursion finite to the compiler
  return recurseForever(depth + 1) + block[0];
}

TEST(FiberDeathTest, OverflowingAStackIsAStackOverflow) {
  EXPECT_EXIT(
      {
        platform::convertThreadToFiber();
        Fiber* f = platform::createFiber(64 * 1024, [](void*) { std::exit(recurseForever(0) + 3); }, nullptr);
        platform::switchToFiber(f);
      },
      ::testing::ExitedWithCode(1), "c00000fd");
}

}  // namespace
