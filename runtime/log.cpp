#include "runtime/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/host_faults.h"
#include "platform/message_box.h"
#include "platform/threads.h"
#include "runtime/cpu_context.h"
#include "runtime/guest_memory.h"

namespace {

constexpr size_t kLineBuffer = 2048;

std::atomic<int> logFd{-1};
std::atomic<LogObserver> logObserver{nullptr};
std::atomic<FatalHandler> fatalHandler{nullptr};

// One write call per stream and line, so lines of different threads do not
// mix; usable from a fault handler (no stdio locks).
void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= size_t(n);
  }
}

void emit(const char* text, size_t length) {
  writeAll(STDERR_FILENO, text, length);
  int fd = logFd.load(std::memory_order_relaxed);
  if (fd >= 0) writeAll(fd, text, length);
  if (LogObserver observer = logObserver.load(std::memory_order_relaxed)) observer(text, length);
}

void vprintLog(const char* format, va_list args) {
  char buffer[kLineBuffer];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return;
  emit(buffer, std::min(size_t(n), sizeof buffer - 1));
}

bool inMainView(uint32_t a, uint32_t last) { return a >= 0x80000000u && a <= last; }
bool inSecondView(uint32_t a, uint32_t last) { return a >= 0x90000000u && a <= last; }

// Walks the guest's back chain: the word at a frame is the calling frame,
// the word at frame + 4 the return address saved into it.
void printBackTrace(uint32_t sp, int maxFrames, bool includeSecondMemory) {
  if (!guestMemoryReady()) return;
  bool spOk = inMainView(sp, 0x817FFFFC) || (includeSecondMemory && inSecondView(sp, 0x93FFFFFC));
  if (!spOk) return;
  for (int i = 0; i < maxFrames; ++i) {
    sp = memRead32(sp);
    bool ok = inMainView(sp, 0x817FFFF8) || (includeSecondMemory && inSecondView(sp, 0x93FFFFF8));
    if (!ok) return;
    printLog("  frame %2d: sp=%08x lr=%08x\n", i, sp, memRead32(sp + 4));
  }
}

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

void watchdogMain(void* param) {
  auto seconds = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param));
  for (;;) {
    platform::sleepMilliseconds(seconds * 1000u);
    dumpState("watchdog");
  }
}

}  // namespace

void printLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintLog(format, args);
  va_end(args);
}

void openLogFile(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) logFd.store(fd);
}

void setLogObserver(LogObserver observer) { logObserver.store(observer); }
void setFatalHandler(FatalHandler handler) { fatalHandler.store(handler); }

void fatalError(const char* format, ...) {
  char message[kLineBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  const GuestCpuContext& c = guestContext;
  printLog("FATAL: %s\n", message);
  printLog("  lr=%08x ctr=%08x r1=%08x r3=%08x r4=%08x r5=%08x msr=%08x\n", c.lr, c.ctr, c.r[1], c.r[3], c.r[4],
           c.r[5], c.msr);
  printBackTrace(c.r[1], 24, false);
  // Every line already reached the file with its own write call.

  bool fromFault = platform::inFaultHandler();
  if (!fromFault) {
    if (FatalHandler handler = fatalHandler.load()) {
      handler(message);
      _exit(1);  // a handler must not return
    }
    if (!envSet("ZANDORO_NO_MSGBOX")) platform::showErrorMessageBox("Zandoro: fatal error", message);
  }
  _exit(1);
}

void dumpState(const char* reason) {
  const GuestCpuContext& c = guestContext;
  uint32_t thread = 0, context = 0;
  if (guestMemoryReady()) {
    thread = memRead32(0x800000E4);
    context = memRead32(0x800000D4);
  }
  printLog("---- state dump (%s) ----\n", reason);
  printLog("  lr=%08x ctr=%08x r1=%08x r3=%08x r4=%08x msr=%08x curthread=%08x curctx=%08x\n", c.lr, c.ctr, c.r[1],
           c.r[3], c.r[4], c.msr, thread, context);
  printBackTrace(c.r[1], 20, true);
}

void startWatchdogThread(uint32_t seconds) {
  platform::startThread(watchdogMain, reinterpret_cast<void*>(uintptr_t(seconds)));
}

namespace {

void onHostFault(const platform::HostFault& fault) {
  char text[256];
  auto address = fault.hasAddress ? fault.dataAddress : 0;
  auto base = reinterpret_cast<uintptr_t>(guestBase);
  if (guestBase != nullptr && address >= base && address < base + 0x100000000ull + kGuestGuardSize) {
    std::snprintf(text, sizeof text, "host exception %08lx: guest address %08llx (%s)", (unsigned long)fault.code,
                  (unsigned long long)(address - base), fault.isWrite ? "write" : "read");
  } else {
    std::snprintf(text, sizeof text, "host exception %08lx at %p (address %p)", (unsigned long)fault.code,
                  fault.instruction, reinterpret_cast<void*>(address));
  }
  fatalError("%s", text);
}

}  // namespace

void installHostFaultHandler() { platform::installHostFaultHandler(onHostFault); }
