#include "runtime/startup.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/threads.h"
#include "runtime/contexts.h"
#include "runtime/devices.h"
#include "runtime/guest_memory.h"
#include "runtime/log.h"
#include "runtime/poll.h"
#include "runtime/timebase.h"

std::string rootFolder;
std::string discRoot;
std::string nandRoot;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kHeaderSize = 0x100;
constexpr int kSections = 18;
constexpr int kFirstDataSection = 7;
constexpr uint32_t kFileTableLimit = 0x817FEC60;

uint32_t headerWord(const std::vector<uint8_t>& file, uint32_t offset) {
  return uint32_t(file[offset]) << 24 | uint32_t(file[offset + 1]) << 16 | uint32_t(file[offset + 2]) << 8 |
         file[offset + 3];
}

// The views of main and second memory; a section must lie inside one.
struct View {
  uint32_t start;
  uint32_t size;
};
constexpr View kViews[] = {
    {0x00000000, kMainMemorySize},   {0x80000000, kMainMemorySize},   {0xC0000000, kMainMemorySize},
    {0x10000000, kSecondMemorySize}, {0x90000000, kSecondMemorySize}, {0xD0000000, kSecondMemorySize},
};

bool insideOneView(uint32_t address, uint32_t size) {
  for (const View& v : kViews)
    if (address >= v.start && uint64_t(address - v.start) + size <= v.size) return true;
  return false;
}

// Restricts the game thread to the fastest class of cores when the machine
// has cores of several classes.
void restrictToFastestCores() {
  std::vector<uint8_t> classes = platform::processorEfficiencyClasses();
  if (classes.empty()) return;
  uint8_t maxClass = 0;
  for (uint8_t c : classes) maxClass = std::max(maxClass, c);
  std::vector<unsigned> fastest;
  for (unsigned i = 0; i < classes.size(); ++i)
    if (classes[i] == maxClass) fastest.push_back(i);
  if (maxClass > 0 && !fastest.empty() && fastest.size() < classes.size()) {
    platform::restrictThreadToProcessors(fastest);
    printLog("game thread restricted to %zu performance cores (of %zu)\n", fastest.size(), classes.size());
  }
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct EntryCall {
  uint32_t watchdogSeconds;
  bool watchdog;
  uint32_t headerEntry;
};

// Runs on the main fiber: the guest's boot thread.
void runGuest(void* arg) {
  auto* call = static_cast<EntryCall*>(arg);
  startTickThread();
  if (call->watchdog) startWatchdogThread(call->watchdogSeconds);

  GuestCpuContext& ctx = guestContext;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.msr = 0x2032;
  ctx.spr[kSprHid2] = 0xE0000000;
  printLog("starting at %08x\n", call->headerEntry);
  callGuest(ctx, kGuestEntry);
  printLog("main returned\n");
}

}  // namespace

std::string findRootFolder(const std::string& executablePath) {
  fs::path folder = fs::path(executablePath).parent_path();
  for (int i = 0; i < 4; ++i) {
    std::error_code error;
    bool found = fs::exists(folder / "disc" / "sys" / "boot.bin", error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory &&
        error != std::errc::filename_too_long && error != std::errc::invalid_argument)
      fatalError("cannot look for the disc in %s: %s", folder.c_str(), error.message().c_str());
    if (found) return folder.string();
    folder = folder.parent_path();
  }
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) fatalError("cannot read the current folder: %s", error.message().c_str());
  return cwd.string();
}

uint32_t loadExecutable(const std::vector<uint8_t>& file, uint32_t fstSize) {
  // The header is checked whole before anything is written. imageEnd is
  // the end of what lands in main memory, as an offset into it.
  uint64_t imageEnd = 0x3200;  // low memory
  auto noteEnd = [&](uint32_t address, uint32_t size) {
    for (uint32_t view : {0x00000000u, 0x80000000u, 0xC0000000u})
      if (address >= view && address - view < kMainMemorySize)
        imageEnd = std::max<uint64_t>(imageEnd, uint64_t(address - view) + size);
  };
  for (int i = 0; i < kSections; ++i) {
    uint32_t offset = headerWord(file, 0x00 + 4 * i);
    uint32_t address = headerWord(file, 0x48 + 4 * i);
    uint32_t size = headerWord(file, 0x90 + 4 * i);
    if (size == 0) continue;
    if (uint64_t(offset) + size > file.size())
      fatalError("main.mlk: section %d (file offset %08x, size %08x) lies outside the file", i, offset, size);
    if (!insideOneView(address, size))
      fatalError("main.mlk: section %d (address %08x, size %08x) lies outside guest memory", i, address, size);
    noteEnd(address, size);
  }
  uint32_t bssAddress = headerWord(file, 0xD8);
  uint32_t bssSize = headerWord(file, 0xDC);
  if (bssSize > 0) {
    if (!insideOneView(bssAddress, bssSize))
      fatalError("main.mlk: BSS (address %08x, size %08x) lies outside guest memory", bssAddress, bssSize);
    noteEnd(bssAddress, bssSize);
  }
  if (fstSize > kFileTableLimit - 0x80000000u || fileTableAddress(fstSize) - 0x80000000u < imageEnd)
    fatalError("fst.bin: a file table of %u bytes does not fit above the loaded image", fstSize);

  for (int i = 0; i < kSections; ++i) {
    uint32_t size = headerWord(file, 0x90 + 4 * i);
    if (size == 0) continue;
    std::memcpy(guestBase + headerWord(file, 0x48 + 4 * i), file.data() + headerWord(file, 0x00 + 4 * i), size);
  }

  // Clear the BSS except the bytes of data sections that lie inside it.
  if (bssSize > 0) {
    const uint64_t bssEnd = uint64_t(bssAddress) + bssSize;
    std::vector<std::pair<uint64_t, uint64_t>> kept;  // data ranges inside the BSS
    for (int i = kFirstDataSection; i < kSections; ++i) {
      uint32_t address = headerWord(file, 0x48 + 4 * i);
      uint32_t size = headerWord(file, 0x90 + 4 * i);
      uint64_t lo = std::max<uint64_t>(address, bssAddress);
      uint64_t hi = std::min<uint64_t>(uint64_t(address) + size, bssEnd);
      if (size != 0 && lo < hi) kept.emplace_back(lo, hi);
    }
    std::sort(kept.begin(), kept.end());
    uint64_t at = bssAddress;
    for (auto [lo, hi] : kept) {
      if (lo > at) std::memset(guestBase + at, 0, lo - at);
      at = std::max(at, hi);
    }
    if (bssEnd > at) std::memset(guestBase + at, 0, bssEnd - at);
  }
  return headerWord(file, 0xE0);
}

void writeBootInformation(const std::vector<uint8_t>& discHeader, const std::vector<uint8_t>& fst,
                          const std::vector<uint8_t>& settingTxt, uint64_t timeBase) {
  std::memset(guestBase + 0x80000000u, 0, 0x3200);
  std::memcpy(guestBase + 0x80000000u, discHeader.data(), std::min<size_t>(32, discHeader.size()));

  auto fstSize = uint32_t(fst.size());
  uint32_t fstAddress = fileTableAddress(fstSize);
  const struct {
    uint32_t address;
    uint32_t value;
  } words[] = {
      {0x80000020, 0x0D15EA5E}, {0x80000024, 0x00000001}, {0x80000028, 0x01800000}, {0x8000002C, 0x00000023},
      {0x80000030, 0},          {0x80000034, fstAddress}, {0x80000038, fstAddress}, {0x8000003C, fstSize},
      {0x800000CC, 0x00000001}, {0x800000EC, 0x81800000}, {0x800000F0, 0x01800000}, {0x800000F4, 0},
      {0x800000F8, 0x0E7BE2C0}, {0x800000FC, 0x2B73A840}, {0x800030F0, 0},          {0x80003100, 0x01800000},
      {0x80003104, 0x01800000}, {0x80003108, 0x81800000}, {0x8000310C, 0},          {0x80003110, fstAddress},
      {0x80003114, 0},          {0x80003118, 0x04000000}, {0x8000311C, 0x04000000}, {0x80003120, 0x93400000},
      {0x80003124, 0x90000800}, {0x80003128, 0x933E0000}, {0x8000312C, 0},          {0x80003130, 0x933E0000},
      {0x80003134, 0x93400000}, {0x80003138, 0x00000011}, {0x8000313C, 0},          {0x80003140, 0x00150F0F},
      {0x80003144, 0x00030110}, {0x80003148, 0x93400000}, {0x8000314C, 0x93600000}, {0x80003158, 0x0000FF16},
      {0x8000315C, 0x80800113}, {0x80003160, 0},          {0x80003184, 0x00000080}, {0x80003188, 0x00150F0F},
      {0x80003198, 0x03E00000},
  };
  for (const auto& w : words) memWrite32(w.address, w.value);
  memWrite16(0x800030E0, 0x0006);
  memWrite16(0x800030E6, 0x8201);
  std::memcpy(guestBase + 0x80003180u, discHeader.data(), std::min<size_t>(4, discHeader.size()));
  std::memcpy(guestBase + fstAddress, fst.data(), fst.size());
  std::memcpy(guestBase + 0x80003800u, settingTxt.data(), std::min<size_t>(256, settingTxt.size()));
  memWrite64(0x800030D8, timeBase);
}

uint32_t parseWatchdogSeconds(const char* value) {
  constexpr uint32_t kMaxSeconds = 4294967;  // seconds x 1000 fits 32 bits
  uint32_t seconds = 0;
  const char* end = value + std::strlen(value);
  auto [stop, error] = std::from_chars(value, end, seconds);
  if (error != std::errc() || stop != end || seconds < 1 || seconds > kMaxSeconds) {
    printLog("ZANDORO_WATCHDOG=\"%s\" is not a whole number of seconds from 1 to %u; dumping every second\n", value,
             kMaxSeconds);
    return 1;
  }
  return seconds;
}

int programMain(const StartupOptions& options) {
  installHostFaultHandler();
  // Power throttling has no counterpart here; the scheduler is asked for a
  // higher priority and the fastest cores instead.
  if (!platform::raiseThreadPriority()) printLog("game thread priority not raised (not permitted)\n");
  restrictToFastestCores();

  rootFolder = findRootFolder(options.executablePath);
  discRoot = rootFolder + "/disc";
  nandRoot = rootFolder + "/nand";
  // Nothing is created in the folder before the disc is known to be there.
  {
    std::error_code error;
    if (!fs::exists(fs::path(discRoot) / "sys" / "boot.bin", error))
      fatalError("extracted disc not found under %s", discRoot.c_str());
  }
  openLogFile((rootFolder + "/zandoro.log").c_str());
  printLog("Zandoro (static recompilation) - root %s\n", rootFolder.c_str());

  initGuestClock();
  reserveGuestMemory();
  registerGuestFunctions(*options.functions);
  mapDiscImage(discRoot);

  std::string executablePath = discRoot + "/sys/main.mlk";
  uint32_t entry;
  {
    std::vector<uint8_t> file = readWholeFile(executablePath);
    if (file.size() < kHeaderSize) fatalError("cannot read %s", executablePath.c_str());
    entry = loadExecutable(file, uint32_t(getDiscFst().size()));
  }
  writeBootInformation(getDiscHeader(), getDiscFst(), buildSettingTxt(), guestTimeNow());
  resetDevices();

  EntryCall call{0, false, entry};
  if (const char* watchdog = std::getenv("ZANDORO_WATCHDOG")) {
    call.watchdog = true;
    call.watchdogSeconds = parseWatchdogSeconds(watchdog);
  }
  runOnMainFiber(runGuest, &call);
  return 0;
}
