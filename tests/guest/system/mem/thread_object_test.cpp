// Thread objects: made with their own thread, adopted, destroyed, and told
// about thread switches.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

constexpr uint32_t kInitThreadObject = 0x800a3c68;
constexpr uint32_t kAdoptThreadObject = 0x800a3db8;
constexpr uint32_t kDestroyThreadObject = 0x800a3e70;
constexpr uint32_t kInitThreadObjects = 0x800a3f2c;
constexpr uint32_t kThreadSwitchHook = 0x800a3f64;
constexpr uint32_t kThreadObjectEntry = 0x800a4070;
constexpr uint32_t kRoot = 0x80300000;

class ThreadObjectTest : public MemTest {
 protected:
  uint32_t root = 0;
  std::vector<std::vector<uint32_t>> created;
  std::vector<std::string> kernelCalls;
  std::vector<std::string> switches;
  uint32_t installedHook = 0;
  uint32_t terminated = 0;

  void SetUp() override {
    MemTest::SetUp();
    call(kInitHeapSystem);
    root = call(kCreateBlockHeapAt, kRoot, 0x10000, 0);
    call(kSetCurrentHeap, root);
    installFake(kCreateThread, [this](GuestCpuContext& c) {
      created.push_back({c.r[3], c.r[4], c.r[5], c.r[6], c.r[7], c.r[8], c.r[9]});
      c.r[3] = 1;
    });
    installFake(kInitMessageQueue, [this](GuestCpuContext& c) {
      kernelCalls.push_back("queue " + std::to_string(c.r[5]));
    });
    installFake(kIsThreadTerminated, [this](GuestCpuContext& c) { c.r[3] = terminated; });
    installFake(kDetachThread, [this](GuestCpuContext&) { kernelCalls.push_back("detach"); });
    installFake(kCancelThread, [this](GuestCpuContext&) { kernelCalls.push_back("cancel"); });
    installFake(kSetThreadSwitchHook, [this](GuestCpuContext& c) {
      installedHook = c.r[3];
      c.r[3] = 0;
    });
    // The ThreadObject table: switchedIn and switchedOut record the object.
    write32(kThreadObjectVtable + 16, 0x80610000);
    write32(kThreadObjectVtable + 20, 0x80610004);
    installFake(0x80610000, [this](GuestCpuContext& c) { switches.push_back("in " + std::to_string(c.r[3])); });
    installFake(0x80610004, [this](GuestCpuContext& c) { switches.push_back("out " + std::to_string(c.r[3])); });
    call(kInitThreadObjects);
  }
};

TEST_F(ThreadObjectTest, InitMakesASuspendedThreadFromTheCurrentHeap) {
  EXPECT_EQ(installedHook, kThreadSwitchHook);
  const uint32_t self = call(kHeapNew, 68);
  EXPECT_EQ(call(kInitThreadObject, self, 100, 4, 16, 0), self);
  EXPECT_EQ(read32(self + 4), root);
  EXPECT_EQ(read32(self + 56), 96u);
  const uint32_t stack = read32(self + 52);
  const uint32_t thread = read32(self + 8);
  EXPECT_EQ(stack % 32, 0u);
  EXPECT_EQ(thread % 32, 0u);
  EXPECT_EQ(read32(thread - 12), 792u);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], (std::vector<uint32_t>{thread, kThreadObjectEntry, self, stack + 96, 96, 16, 1}));
  EXPECT_EQ(read32(self + 48), 4u);
  EXPECT_EQ(read32(read32(self + 44) - 12), 16u);
  EXPECT_EQ(kernelCalls, std::vector<std::string>{"queue 4"});
  EXPECT_EQ(read32(kThreadObjectList), self);
}

TEST_F(ThreadObjectTest, MissingMemoryIsAFatalAssertionPerStep) {
  struct Case {
    uint32_t stackSize;  // 0: all the heap has left
    uint32_t capacity;
    const char* line;
  };
  const Case cases[] = {{0x100000, 1, ":70\n"}, {64, 0x10000, ":262\n"}, {0, 1, ":80\n"}};
  harness::writeString(kThreadModuleFile, "thread_object.cpp");
  for (const Case& c : cases) {
    harness::clearLoggedText();
    ctx.r[1] = harness::kHarnessStackTop;
    const uint32_t stackSize = c.stackSize != 0 ? c.stackSize : call(kBlockHeapAllocatableSize, kRoot + 52, 32);
    EXPECT_GUEST_FATAL(call(kInitThreadObject, 0x80500000, stackSize, c.capacity, 16, root),
                       "OSPanic in report.cpp:190: fatal assertion");
    EXPECT_NE(harness::loggedText().find(std::string("[guest] thread_object") + c.line), std::string::npos)
        << harness::loggedText();
  }
}

TEST_F(ThreadObjectTest, AdoptReadsTheStackBoundsOfTheThread) {
  const uint32_t thread = 0x80500000;
  write32(thread + 0x304, 0x80580000);
  write32(thread + 0x308, 0x80570000);
  const uint32_t self = 0x80510000;
  EXPECT_EQ(call(kAdoptThreadObject, self, thread, 4), self);
  EXPECT_EQ(read32(self + 4), 0u);
  EXPECT_EQ(read32(self + 8), thread);
  EXPECT_EQ(read32(self + 52), 0x80570000u);
  EXPECT_EQ(read32(self + 56), 0x10000u);
  EXPECT_EQ(read32(self), kThreadObjectVtable);
  // Destroying it frees only its message array.
  EXPECT_EQ(usedBlocks(kRoot + 52).size(), 1u);
  call(kDestroyThreadObject, self, 0);
  EXPECT_TRUE(usedBlocks(kRoot + 52).empty());
  EXPECT_EQ(kernelCalls, std::vector<std::string>{"queue 4"});
  EXPECT_EQ(read32(kThreadObjectList), 0u);
}

TEST_F(ThreadObjectTest, DestroyStopsARunningThreadOnly) {
  for (uint32_t done : {0u, 1u}) {
    kernelCalls.clear();
    terminated = done;
    const uint32_t self = call(kHeapNew, 68);
    call(kInitThreadObject, self, 256, 2, 16, 0);
    call(kDestroyThreadObject, self, 1);
    EXPECT_TRUE(usedBlocks(kRoot + 52).empty());
    EXPECT_EQ(kernelCalls, done ? std::vector<std::string>{"queue 2"}
                                : (std::vector<std::string>{"queue 2", "detach", "cancel"}));
  }
}

TEST_F(ThreadObjectTest, SwitchHookTellsOutgoingThenIncoming) {
  const uint32_t a = 0x80510000, b = 0x80520000;
  write32(0x80500000 + 0x304, 0x80580000);
  write32(0x80500000 + 0x308, 0x80570000);
  call(kAdoptThreadObject, a, 0x80500000, 1);
  call(kAdoptThreadObject, b, 0x80501000, 1);
  call(kThreadSwitchHook, 0x80500000, 0x80501000);
  call(kThreadSwitchHook, 0x80501000, 0x80777000);  // to a thread without an object
  call(kThreadSwitchHook, 0x80500000, 0);            // to idle
  EXPECT_EQ(switches, (std::vector<std::string>{"out " + std::to_string(a), "in " + std::to_string(b),
                                                "out " + std::to_string(b), "out " + std::to_string(a)}));
}

TEST_F(ThreadObjectTest, EntryRunsTheVirtualRun) {
  const uint32_t self = 0x80510000;
  write32(self, kThreadObjectVtable);
  write32(kThreadObjectVtable + 12, 0x80610008);
  installFake(0x80610008, [](GuestCpuContext& c) { c.r[3] = c.r[3] + 1; });
  EXPECT_EQ(call(kThreadObjectEntry, self), self + 1);
  write32(kThreadObjectVtable + 12, kThreadObjectRunCallback);  // the base class's run
  EXPECT_EQ(call(kThreadObjectEntry, self), 0u);
}

}  // namespace
