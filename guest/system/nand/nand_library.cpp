// The NAND file library: state and start-up, result codes, open files and
// the namespace operations, over the file-system client.
#include "guest/system/fs/fs_client.h"
#include "guest/system/ipc/ipc_records.h"
#include "guest/system/nand/callees.h"
#include "guest/system/nand/nand_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kSite = 0x800e99ec;

// I/O-OS result -> library result, searched in order.
constexpr int32_t kResultTable[40][2] = {
    {-1, -1},     {-2, -1},     {-102, -1},   {-105, -6},  {-106, -12},  {-101, -8},   {-103, -4},
    {-104, -4},   {-107, -11},  {-108, -9},   {-109, -9},  {-110, -2},   {-111, -13},  {-112, -2},
    {-114, -4},   {-115, -5},   {-116, -11},  {-117, -64}, {-118, -3},   {-119, -2},   {-22, -2},
    {-8, -3},     {-4, -64},    {-6, -12},    {-3, -1},    {-5, -4},     {-7, -64},    {-9, -64},
    {-10, -64},   {-11, -64},   {-12, -12},   {-13, -13},  {-14, -14},   {-15, -15},   {-16, -64},
    {-17, -64},   {-100, -64},  {-113, -64},  {-120, -64}, {-1017, -64},
};

uint32_t disable(GuestCpuContext& ctx) { return guestCall(ctx, kDisableInterrupts, kSite); }
void restore(GuestCpuContext& ctx, uint32_t state) { guestCall(ctx, kRestoreInterrupts, kSite, state); }

// A library result for the callback at block+4.
void complete(GuestCpuContext& ctx, uint32_t block, int32_t result) {
  guestCall(ctx, NandBlock::callback.get(block), kSite, uint32_t(result), block);
}

uint8_t packPermissions(uint32_t owner, uint32_t group, uint32_t other) {
  return uint8_t((owner & 1 ? 0x10 : 0) | (owner & 2 ? 0x20 : 0) | (group & 1 ? 0x04 : 0) |
                 (group & 2 ? 0x08 : 0) | (other & 1 ? 0x01 : 0) | (other & 2 ? 0x02 : 0));
}
uint32_t unpack(uint8_t byte, uint32_t readBit, uint32_t writeBit) {
  return (byte & readBit ? 1u : 0u) | (byte & writeBit ? 2u : 0u);
}

// Scratch buffers for one synchronous call on this processor.
constexpr uint32_t kPathA = kNandScratch + 0x000;
constexpr uint32_t kPathB = kNandScratch + 0x040;
constexpr uint32_t kName = kNandScratch + 0x080;
constexpr uint32_t kStats = kNandScratch + 0x0A0;  // 32-byte aligned
constexpr uint32_t kLocals = kNandScratch + 0x0C0; // attribute query variables
constexpr uint32_t kTitleId = kNandScratch + 0x100;
constexpr uint32_t kVector = kNandScratch + 0x120;

// The absolute path in a 64-byte buffer; -101 when it does not fit.
int32_t absolute(uint32_t dest, uint32_t path) { return makeAbsoluteNandPath(dest, path) ? 0 : kFsInvalid; }

int32_t openCore(GuestCpuContext& ctx, uint32_t path, uint32_t mode, uint32_t block, bool async, bool noCheck) {
  const uint32_t buffer = async ? block + NandBlock::kPath : kPathA;
  if (absolute(buffer, path) != 0) return kFsInvalid;
  if (!noCheck && isProtectedNandPath(buffer)) return -102;
  const uint32_t fsMode = mode >= 1 && mode <= 3 ? mode : 0;
  return fsOpen(ctx, buffer, fsMode, kNandOpenDone, block, async);
}

int32_t openSync(GuestCpuContext& ctx, bool noCheck) {
  const uint32_t path = ctx.r[3], info = ctx.r[4], mode = ctx.r[5];
  if (!isNandLibraryReady()) return kNandNotReady;
  const int32_t fd = openCore(ctx, path, mode, 0, false, noCheck);
  if (fd < 0) return nandResult(ctx, fd);
  NandFileInfo::fd.set(info, uint32_t(fd));
  NandFileInfo::state.set(info, 1);
  return 0;
}

int32_t openAsync(GuestCpuContext& ctx, bool noCheck) {
  const uint32_t path = ctx.r[3], info = ctx.r[4], mode = ctx.r[5], callback = ctx.r[6], block = ctx.r[7];
  if (!isNandLibraryReady()) return kNandNotReady;
  NandBlock::callback.set(block, callback);
  NandBlock::info.set(block, info);
  return nandResult(ctx, openCore(ctx, path, mode, block, true, noCheck));
}

int32_t createCore(GuestCpuContext& ctx, bool directory, uint32_t path, uint32_t permissions, uint32_t attribute,
                   uint32_t block, bool async, bool noCheck) {
  const uint32_t buffer = async ? block + NandBlock::kPath : kPathA;
  if (absolute(buffer, path) != 0) return kFsInvalid;
  if (!noCheck && isProtectedNandPath(buffer)) return -102;
  const uint8_t p = uint8_t(permissions);
  if ((p & 0x10) == 0) return kFsInvalid;
  const uint32_t owner = unpack(p, 0x10, 0x20), group = unpack(p, 0x04, 0x08), other = unpack(p, 0x01, 0x02);
  const uint32_t attr = attribute & 0xFF;
  return directory ? fsCreateDir(ctx, buffer, attr, owner, group, other, kNandRequestDone, block, async)
                   : fsCreateFile(ctx, buffer, attr, owner, group, other, kNandRequestDone, block, async);
}

int32_t createSync(GuestCpuContext& ctx, bool directory, bool noCheck) {
  const uint32_t path = ctx.r[3], permissions = ctx.r[4], attribute = ctx.r[5];
  if (!isNandLibraryReady()) return kNandNotReady;
  return nandResult(ctx, createCore(ctx, directory, path, permissions, attribute, 0, false, noCheck));
}

int32_t createAsync(GuestCpuContext& ctx, bool directory) {
  const uint32_t path = ctx.r[3], permissions = ctx.r[4], attribute = ctx.r[5], callback = ctx.r[6],
                 block = ctx.r[7];
  if (!isNandLibraryReady()) return kNandNotReady;
  NandBlock::callback.set(block, callback);
  return nandResult(ctx, createCore(ctx, directory, path, permissions, attribute, block, true, true));
}

int32_t deleteSync(GuestCpuContext& ctx, bool noCheck) {
  const uint32_t path = ctx.r[3];
  if (!isNandLibraryReady()) return kNandNotReady;
  if (absolute(kPathA, path) != 0) return nandResult(ctx, kFsInvalid);
  if (!noCheck && isProtectedNandPath(kPathA)) return nandResult(ctx, -102);
  return nandResult(ctx, fsDelete(ctx, kPathA));
}

// The path-type answer of a count-only listing result r.
int32_t pathTypeOf(int32_t r, uint32_t typePointer) {
  if (r == 0 || r == -102) {
    write8(typePointer, 2);
    return 0;
  }
  if (r == kFsInvalid) {
    write8(typePointer, 1);
    return 0;
  }
  return r;
}

int32_t pathTypeCore(GuestCpuContext& ctx, uint32_t path, uint32_t typePointer, uint32_t block, bool async,
                     bool noCheck) {
  if (read8(path) == 0) return kFsInvalid;
  const uint32_t buffer = async ? block + NandBlock::kPath : kPathA;
  if (absolute(buffer, path) != 0) return kFsInvalid;
  if (!noCheck && isInsideProtectedNandPath(buffer)) return -102;
  if (!async) {
    const int32_t r = fsReadDir(ctx, buffer, 0, kLocals);
    return pathTypeOf(r, typePointer);
  }
  NandBlock::typePointer.set(block, typePointer);
  return fsReadDir(ctx, buffer, 0, block + 48, kNandPathTypeDone, block, true);
}

int32_t attributesCore(GuestCpuContext& ctx, uint32_t path, uint32_t record, uint32_t block, bool async,
                       bool noCheck) {
  const uint32_t buffer = async ? block + NandBlock::kPath : kPathA;
  if (absolute(buffer, path) != 0) return kFsInvalid;
  if (!noCheck && isInsideProtectedNandPath(buffer)) return -102;
  const uint32_t locals = async ? block + 32 : kLocals;
  const uint32_t out[6] = {record, record + 4, locals, locals + 4, locals + 8, locals + 12};
  const int32_t r = fsGetAttr(ctx, buffer, out, kNandAttributesDone, block, async);
  if (!async && r == 0) {
    write8(record + 6, uint8_t(read32(locals)));
    write8(record + 7, packPermissions(read32(locals + 4), read32(locals + 8), read32(locals + 12)));
  }
  return r;
}

}  // namespace

// --- Results --------------------------------------------------------------

int32_t nandResult(GuestCpuContext& ctx, int32_t result) {
  if (result >= 0) return result;
  for (const auto& entry : kResultTable)
    if (entry[0] == result) return entry[1];
  guestCall(ctx, kReportMessage, kSite, nandText(0, "nand: unknown result %d\n"), uint32_t(result));
  return kNandUnknown;
}

bool isNandLibraryReady() { return int32_t(read32(kNandLibraryState)) == 2; }

// --- Completions ------------------------------------------------------------

// nandRequestDone(result, block): the converted result to the callback.
HOST_CALLBACK(0x817F0200, nandRequestDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  complete(ctx, block, nandResult(ctx, result));
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F0204, nandOpenDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  if (result < 0) {
    complete(ctx, block, nandResult(ctx, result));
  } else {
    const uint32_t info = NandBlock::info.get(block);
    NandFileInfo::fd.set(info, uint32_t(result));
    NandFileInfo::progress.set(info, 2);
    NandFileInfo::state.set(info, 1);
    complete(ctx, block, 0);
  }
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F0208, nandCloseDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  if (result == 0) {
    const uint32_t info = NandBlock::info.get(block);
    NandFileInfo::progress.set(info, 7);
    NandFileInfo::state.set(info, 2);
  }
  complete(ctx, block, nandResult(ctx, result));
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F020C, nandFileLengthDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  if (result == 0) {
    const uint32_t stats = (block + 83) & ~31u;
    if (NandBlock::lengthPointer.get(block) != 0) write32(NandBlock::lengthPointer.get(block), read32(stats));
    if (NandBlock::positionPointer.get(block) != 0) write32(NandBlock::positionPointer.get(block), read32(stats + 4));
  }
  complete(ctx, block, nandResult(ctx, result));
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F0210, nandAttributesDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  if (result == 0) {
    const uint32_t record = NandBlock::attributes.get(block);
    write8(record + 6, uint8_t(read32(block + 32)));
    write8(record + 7, packPermissions(read32(block + 36), read32(block + 40), read32(block + 44)));
  }
  complete(ctx, block, nandResult(ctx, result));
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F0214, nandPathTypeDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  complete(ctx, block, nandResult(ctx, pathTypeOf(result, NandBlock::typePointer.get(block))));
  frame.leave(ctx);
}

// setNandDoneFlag(result, flag address): marks the shutdown request done.
HOST_CALLBACK(0x817F021C, setNandDoneFlag) { write32(ctx.r[4], 1); }

// nandShutdownHandler(final, event) -> 1: before a reset or shutdown, asks
// the file system to shut down and waits for it at most 500 ms.
HOST_CALLBACK(0x817F0218, nandShutdownHandler) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t final = ctx.r[3], event = ctx.r[4];
  if (final == 0 && event == 2) {
    const uint32_t flag = frame.local(0);
    memWrite32(flag, 0);
    const uint64_t start = guestCall64(ctx, kReadTimeBase64, kNandShutdownHandler);
    fsShutdownAsync(ctx, kSetNandDoneFlag, flag);
    const uint64_t ticksPerMs = (memRead32(0x800000F8) / 4) / 1000;
    while (memRead32(flag) == 0) {
      const uint64_t now = guestCall64(ctx, kReadTimeBase64, kNandShutdownHandler);
      if (ticksPerMs == 0 || (now - start) / ticksPerMs >= 500) break;
      pollPoint(ctx, kNandShutdownHandler);
    }
  }
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// --- State and start-up -----------------------------------------------------

// initNandLibrary() -> 0 ready, -3 while another call initialises, or the
// file-system client's converted failure.
GUEST_FUNCTION(0x800eac28, initNandLibrary) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t state = disable(ctx);
  const int32_t current = int32_t(read32(kNandLibraryState));
  int32_t result = 0;
  if (current == 1) {
    restore(ctx, state);
    result = kNandBusy;
  } else if (current == 2) {
    restore(ctx, state);
  } else {
    write32(kNandLibraryState, 1);
    restore(ctx, state);
    const int32_t started = fsInit(ctx);
    if (started != 0) {
      state = disable(ctx);
      write32(kNandLibraryState, 0);
      restore(ctx, state);
      result = nandResult(ctx, started);
    } else {
      const int32_t es = int32_t(guestCall(ctx, kIpcOpen, kSite, nandText(1, "/dev/es"), 0u));
      bool found = false;
      if (es >= 0) {
        write32(kVector, kTitleId);
        write32(kVector + 4, 8);
        if (int32_t(guestCall(ctx, kIpcIoctlv, kSite, uint32_t(es), 32u, 0u, 1u, kVector)) >= 0) {
          write32(kVector, kTitleId);
          write32(kVector + 4, 8);
          write32(kVector + 8, kNandHomeDir);
          write32(kVector + 12, 30);
          found = int32_t(guestCall(ctx, kIpcIoctlv, kSite, uint32_t(es), 29u, 1u, 1u, kVector)) >= 0;
        }
        if (found)
          for (uint32_t i = 0; i < 64; ++i) write8(kNandCurrentDir + i, read8(kNandHomeDir + i));
        guestCall(ctx, kIosClose, kSite, uint32_t(es));
      }
      if (!found) guestCall(ctx, kReportMessage, kSite, nandText(2, "nand: no home directory\n"));
      write32(kNandShutdownRecord + 0, kNandShutdownHandler);
      write32(kNandShutdownRecord + 4, 255);
      guestCall(ctx, kRegisterShutdownFunction, kSite, kNandShutdownRecord);
      state = disable(ctx);
      write32(kNandLibraryState, 2);
      restore(ctx, state);
      guestCall(ctx, kReportLibraryVersion, kSite, nandText(3, "<< NAND library >>"));
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// getNandCurrentDir(dest) -> 0, or -128.
GUEST_FUNCTION(0x800eaf74, getNandCurrentDir) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t dest = ctx.r[3];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    const uint32_t state = disable(ctx);
    for (uint32_t i = 0; i < 64; ++i) write8(dest + i, read8(kNandCurrentDir + i));
    restore(ctx, state);
    result = 0;
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// getNandHomeDir(dest) -> 0, or -128.
GUEST_FUNCTION(0x800eaff0, getNandHomeDir) {
  const uint32_t dest = ctx.r[3];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    for (uint32_t i = 0; i < 64; ++i) write8(dest + i, read8(kNandHomeDir + i));
    result = 0;
  }
  ctx.r[3] = uint32_t(result);
}

// --- Open files ---------------------------------------------------------------

GUEST_FUNCTION(0x800e99ec, openNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(openSync(ctx, false));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e9a78, openNandFileNoCheck) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(openSync(ctx, true));
  frame.leave(ctx);
}

// openNandFileAsync(path, info, mode, callback, block).
HOST_CALLBACK(0x817F0220, openNandFileAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(openAsync(ctx, false));
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F0224, openNandFileAsyncNoCheck) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(openAsync(ctx, true));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e9c6c, closeNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    result = kNandBadState;
    if (NandFileInfo::state.get(info) == 1) {
      const int32_t r = fsClose(ctx, int32_t(NandFileInfo::fd.get(info)));
      if (r == 0) NandFileInfo::state.set(info, 2);
      result = nandResult(ctx, r);
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// closeNandFileAsync(info, callback, block).
HOST_CALLBACK(0x817F0228, closeNandFileAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], callback = ctx.r[4], block = ctx.r[5];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    result = kNandBadState;
    if (NandFileInfo::state.get(info) == 1) {
      NandBlock::callback.set(block, callback);
      NandBlock::info.set(block, info);
      result = nandResult(ctx, fsClose(ctx, int32_t(NandFileInfo::fd.get(info)), kNandCloseDone, block, true));
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// readNandFile(info, buffer, length) -> bytes read or an error.
GUEST_FUNCTION(0x800e8c78, readNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], buffer = ctx.r[4], length = ctx.r[5];
  ctx.r[3] = uint32_t(isNandLibraryReady()
                          ? nandResult(ctx, fsRead(ctx, int32_t(NandFileInfo::fd.get(info)), buffer, length))
                          : kNandNotReady);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e8ce0, readNandFileAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], buffer = ctx.r[4], length = ctx.r[5], callback = ctx.r[6], block = ctx.r[7];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    NandBlock::callback.set(block, callback);
    result = nandResult(
        ctx, fsRead(ctx, int32_t(NandFileInfo::fd.get(info)), buffer, length, kNandRequestDone, block, true));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e8d58, writeNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], buffer = ctx.r[4], length = ctx.r[5];
  ctx.r[3] = uint32_t(isNandLibraryReady()
                          ? nandResult(ctx, fsWrite(ctx, int32_t(NandFileInfo::fd.get(info)), buffer, length))
                          : kNandNotReady);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e8dc0, writeNandFileAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], buffer = ctx.r[4], length = ctx.r[5], callback = ctx.r[6], block = ctx.r[7];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    NandBlock::callback.set(block, callback);
    result = nandResult(
        ctx, fsWrite(ctx, int32_t(NandFileInfo::fd.get(info)), buffer, length, kNandRequestDone, block, true));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

namespace {
int32_t mapWhence(uint32_t whence) { return whence <= 2 ? int32_t(whence) : -1; }
}  // namespace

GUEST_FUNCTION(0x800e8e38, seekNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], offset = ctx.r[4], whence = ctx.r[5];
  ctx.r[3] = uint32_t(
      isNandLibraryReady()
          ? nandResult(ctx, fsSeek(ctx, int32_t(NandFileInfo::fd.get(info)), int32_t(offset), mapWhence(whence)))
          : kNandNotReady);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e8ed8, seekNandFileAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], offset = ctx.r[4], whence = ctx.r[5], callback = ctx.r[6], block = ctx.r[7];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    NandBlock::callback.set(block, callback);
    result = nandResult(ctx, fsSeek(ctx, int32_t(NandFileInfo::fd.get(info)), int32_t(offset), mapWhence(whence),
                                    kNandRequestDone, block, true));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// getNandFileLength(info, length pointer or 0).
GUEST_FUNCTION(0x800e93ac, getNandFileLength) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], lengthPointer = ctx.r[4];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    const int32_t r = fsGetFileStats(ctx, int32_t(NandFileInfo::fd.get(info)), kStats);
    if (r == 0 && lengthPointer != 0) write32(lengthPointer, read32(kStats));
    result = nandResult(ctx, r);
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e94a8, getNandFileLengthAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], lengthPointer = ctx.r[4], callback = ctx.r[5], block = ctx.r[6];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    NandBlock::callback.set(block, callback);
    NandBlock::lengthPointer.set(block, lengthPointer);
    NandBlock::positionPointer.set(block, 0);
    result = nandResult(ctx, fsGetFileStats(ctx, int32_t(NandFileInfo::fd.get(info)), (block + 83) & ~31u,
                                            kNandFileLengthDone, block, true));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// --- Namespace operations -----------------------------------------------------

GUEST_FUNCTION(0x800e8910, createNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(createSync(ctx, false, false));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e8984, createNandFileNoCheck) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(createSync(ctx, false, true));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e89f8, createNandFileAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(createAsync(ctx, false));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e90b4, createNandDirNoCheck) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(createSync(ctx, true, true));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e9128, createNandDirAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(createAsync(ctx, true));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e8a70, deleteNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(deleteSync(ctx, false));
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800e8b20, deleteNandFileNoCheck) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(deleteSync(ctx, true));
  frame.leave(ctx);
}

// deleteNandFileAsync(path, callback, block).
GUEST_FUNCTION(0x800e8bb8, deleteNandFileAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t path = ctx.r[3], callback = ctx.r[4], block = ctx.r[5];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    NandBlock::callback.set(block, callback);
    const uint32_t buffer = block + NandBlock::kPath;
    result = nandResult(ctx, absolute(buffer, path) != 0 ? kFsInvalid
                                                         : fsDelete(ctx, buffer, kNandRequestDone, block, true));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// moveNandFile(path, destination directory).
GUEST_FUNCTION(0x800e9348, moveNandFile) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t path = ctx.r[3], directory = ctx.r[4];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    int32_t r = absolute(kPathA, path);
    if (r == 0) {
      nandPathName(kName, kPathA);
      r = absolute(kPathB, directory);
    }
    if (r == 0) {
      uint32_t end = read8(kPathB + 1) == 0 ? kPathB : kPathB + boundedStringLength(kPathB, 64);
      write8(end, '/');
      uint32_t i = 0;
      for (; read8(kName + i) != 0; ++i) {
        if (end + 1 + i >= kPathB + 63) break;
        write8(end + 1 + i, read8(kName + i));
      }
      if (read8(kName + i) != 0) r = kFsInvalid;
      write8(end + 1 + i, 0);
    }
    if (r == 0 && (isProtectedNandPath(kPathA) || isProtectedNandPath(kPathB))) r = -102;
    if (r == 0) r = fsRename(ctx, kPathA, kPathB);
    result = nandResult(ctx, r);
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// getNandAttributes(path, NandAttributes).
GUEST_FUNCTION(0x800e97e0, getNandAttributes) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t path = ctx.r[3], record = ctx.r[4];
  ctx.r[3] = uint32_t(isNandLibraryReady() ? nandResult(ctx, attributesCore(ctx, path, record, 0, false, false))
                                           : kNandNotReady);
  frame.leave(ctx);
}

// getNandAttributesAsync(path, NandAttributes, callback, block).
HOST_CALLBACK(0x817F022C, getNandAttributesAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t path = ctx.r[3], record = ctx.r[4], callback = ctx.r[5], block = ctx.r[6];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    NandBlock::callback.set(block, callback);
    NandBlock::attributes.set(block, record);
    result = nandResult(ctx, attributesCore(ctx, path, record, block, true, true));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// getNandPathType(path, type byte pointer).
GUEST_FUNCTION(0x800eb404, getNandPathType) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t path = ctx.r[3], type = ctx.r[4];
  ctx.r[3] = uint32_t(isNandLibraryReady() ? nandResult(ctx, pathTypeCore(ctx, path, type, 0, false, false))
                                           : kNandNotReady);
  frame.leave(ctx);
}

// getNandPathTypeAsync(path, type byte pointer, callback, block).
HOST_CALLBACK(0x817F0230, getNandPathTypeAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t path = ctx.r[3], type = ctx.r[4], callback = ctx.r[5], block = ctx.r[6];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    NandBlock::callback.set(block, callback);
    result = nandResult(ctx, pathTypeCore(ctx, path, type, block, true, true));
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}
