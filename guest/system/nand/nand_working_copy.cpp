// Working copies: a file opened for writing is copied into a fresh numbered
// folder under the temporary root, the caller works on the copy, and the
// commit renames the copy over the file and removes the folder. Each step is
// one file-system request whose completion starts the next.
#include <cstdio>

#include "guest/system/fs/fs_client.h"
#include "guest/system/nand/callees.h"
#include "guest/system/nand/nand_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kOpenSite = 0x800e9d60;
constexpr uint32_t kCommitSite = 0x800ea2bc;

// The request block's working-copy fields.
struct CopyBlock {
  static constexpr uint32_t kOwner = 24;
  static constexpr uint32_t kGroup = 28;
  static constexpr GuestField<uint32_t> attribute{32};
  static constexpr GuestField<uint32_t> ownerPerm{36};
  static constexpr GuestField<uint32_t> groupPerm{40};
  static constexpr GuestField<uint32_t> otherPerm{44};
  static constexpr GuestField<int32_t> step{124};
  static constexpr GuestField<uint32_t> buffer{128};
  static constexpr GuestField<uint32_t> length{132};
  static constexpr GuestField<uint32_t> folder{140};
};

// Work buffers of the steps (they run one at a time, in the IPC interrupt;
// the file-system client copies every path into its request).
constexpr uint32_t kFolderPath = kNandScratch + 0x240;  // 64 bytes
constexpr uint32_t kName = kNandScratch + 0x280;        // 13 bytes
constexpr uint32_t kDirectory = kNandScratch + 0x2C0;   // 64 bytes

constexpr int32_t kUnknownStep = -117;

constexpr char kTempRoot[] = "/tmp/wcopy";

uint32_t tempRoot() { return nandText(4, kTempRoot); }

void complete(GuestCpuContext& ctx, uint32_t block, int32_t result, uint32_t site) {
  guestCall(ctx, NandBlock::callback.get(block), site, uint32_t(result), block);
}

void writeText(uint32_t dest, const char* text) {
  uint32_t i = 0;
  for (; text[i] != 0; ++i) write8(dest + i, uint8_t(text[i]));
  write8(dest + i, 0);
}

// "<root>/<number>" and "<root>/<number>/<name>": every number its own
// folder; both well within 63 characters.
void folderPath(uint32_t dest, uint32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "%s/%08x", kTempRoot, number);
  writeText(dest, text);
}

void copyPath(uint32_t dest, uint32_t number, uint32_t name) {
  char nameText[13];
  uint32_t i = 0;
  for (; i < 12 && read8(name + i) != 0; ++i) nameText[i] = char(read8(name + i));
  nameText[i] = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%s/%08x/%s", kTempRoot, number, nameText);
  writeText(dest, text);
}

}  // namespace

// openNandWorkingCopyAsync(path, info, mode, copy buffer, buffer length,
// callback, block) -> 0 when the first request was sent.
GUEST_FUNCTION(0x800e9d60, openNandWorkingCopyAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t path = ctx.r[3], info = ctx.r[4], mode = ctx.r[5], buffer = ctx.r[6], length = ctx.r[7],
                 callback = ctx.r[8], block = ctx.r[9];
  const auto finish = [&](int32_t result) {
    ctx.r[3] = uint32_t(result);
    frame.leave(ctx);
  };
  if (!isNandLibraryReady()) return finish(kNandNotReady);
  NandFileInfo::mode.set(info, uint8_t(mode));
  NandFileInfo::progress.set(info, 0);
  const bool pathFits = makeAbsoluteNandPath(info + NandFileInfo::kPath, path);
  if (mode < 1 || mode > 3) return finish(kNandBadState);
  // A path whose absolute form does not fit is refused before anything is
  // sent.
  if (!pathFits) return finish(nandResult(ctx, kFsInvalid));
  NandBlock::info.set(block, info);
  NandBlock::callback.set(block, callback);
  if (mode == 1)
    return finish(nandResult(
        ctx, fsOpen(ctx, info + NandFileInfo::kPath, 1, kWorkingCopyOpenDirectDone, block, true)));
  CopyBlock::buffer.set(block, buffer);
  CopyBlock::length.set(block, length);
  CopyBlock::step.set(block, 0);
  finish(nandResult(ctx, fsCreateDir(ctx, tempRoot(), 0, 3, 3, 3, kWorkingCopyOpenStep, block, true)));
}

// workingCopyOpenDirectDone(result, block): the file itself is open for
// reading.
HOST_CALLBACK(0x817F0234, workingCopyOpenDirectDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  if (result < 0) {
    complete(ctx, block, nandResult(ctx, result), kOpenSite);
  } else {
    const uint32_t info = NandBlock::info.get(block);
    NandFileInfo::fd.set(info, uint32_t(result));
    NandFileInfo::progress.set(info, 2);
    NandFileInfo::state.set(info, 3);
    complete(ctx, block, 0, kOpenSite);
  }
  frame.leave(ctx);
}

// workingCopyOpenStep(result, block): the completion of every further
// request of a working-copy open for writing.
HOST_CALLBACK(0x817F0238, workingCopyOpenStep) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  const uint32_t info = NandBlock::info.get(block);
  const uint32_t path = info + NandFileInfo::kPath;
  const uint32_t tempPath = info + NandFileInfo::kTempPath;
  int32_t step = CopyBlock::step.get(block);
  // An existing temporary root folder is no failure.
  if (result < 0 && !(result == -105 && step == 0)) {
    complete(ctx, block, nandResult(ctx, result), kOpenSite);
    frame.leave(ctx);
    return;
  }
  if (step == 0) NandFileInfo::progress.set(info, 1);
  step += 1;
  CopyBlock::step.set(block, step);
  const uint32_t done = kWorkingCopyOpenStep;
  int32_t sent = 0;
  switch (step) {
    case 1: {
      const uint32_t out[6] = {block + CopyBlock::kOwner,  block + CopyBlock::kGroup,
                               block + 32, block + 36, block + 40, block + 44};
      sent = fsGetAttr(ctx, path, out, done, block, true);
      break;
    }
    case 2:
      sent = fsOpen(ctx, path, 1, done, block, true);
      break;
    case 3: {
      NandFileInfo::progress.set(info, 2);
      NandFileInfo::targetFd.set(info, uint32_t(result));
      const uint32_t state = guestCall(ctx, kDisableInterrupts, kOpenSite);
      const uint32_t number = read32(kNandTempSequence);
      write32(kNandTempSequence, number + 1);
      guestCall(ctx, kRestoreInterrupts, kOpenSite, state);
      CopyBlock::folder.set(block, number);
      folderPath(kFolderPath, number);
      sent = fsCreateDir(ctx, kFolderPath, 0, 3, 0, 0, done, block, true);
      break;
    }
    case 4:
      NandFileInfo::progress.set(info, 3);
      nandPathName(kName, path);
      copyPath(tempPath, CopyBlock::folder.get(block), kName);
      sent = fsCreateFile(ctx, tempPath, CopyBlock::attribute.get(block), CopyBlock::ownerPerm.get(block),
                          CopyBlock::groupPerm.get(block), CopyBlock::otherPerm.get(block), done, block, true);
      break;
    case 5: {
      NandFileInfo::progress.set(info, 4);
      const uint8_t mode = NandFileInfo::mode.get(info);
      if (mode != 2 && mode != 3) {
        complete(ctx, block, nandResult(ctx, kUnknownStep), kOpenSite);
        frame.leave(ctx);
        return;
      }
      sent = fsOpen(ctx, tempPath, mode, done, block, true);
      break;
    }
    case 6:
      NandFileInfo::fd.set(info, uint32_t(result));
      NandFileInfo::progress.set(info, 5);
      CopyBlock::step.set(block, 7);
      sent = fsRead(ctx, int32_t(NandFileInfo::targetFd.get(info)), CopyBlock::buffer.get(block),
                    CopyBlock::length.get(block), done, block, true);
      break;
    case 7:
      sent = fsRead(ctx, int32_t(NandFileInfo::targetFd.get(info)), CopyBlock::buffer.get(block),
                    CopyBlock::length.get(block), done, block, true);
      break;
    case 8:
      if (result > 0) {
        CopyBlock::step.set(block, 6);
        sent = fsWrite(ctx, int32_t(NandFileInfo::fd.get(info)), CopyBlock::buffer.get(block), uint32_t(result),
                       done, block, true);
      } else {
        sent = fsSeek(ctx, int32_t(NandFileInfo::fd.get(info)), 0, 0, done, block, true);
      }
      break;
    case 9:
      if (result == 0) {
        NandFileInfo::state.set(info, 3);
        complete(ctx, block, 0, kOpenSite);
      } else {
        complete(ctx, block, nandResult(ctx, result), kOpenSite);
      }
      frame.leave(ctx);
      return;
    default:
      complete(ctx, block, nandResult(ctx, kUnknownStep), kOpenSite);
      frame.leave(ctx);
      return;
  }
  if (sent < 0) complete(ctx, block, nandResult(ctx, sent), kOpenSite);
  frame.leave(ctx);
}

// commitNandWorkingCopyAsync(info, callback, block) -> 0 when the first
// request was sent.
GUEST_FUNCTION(0x800ea2bc, commitNandWorkingCopyAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t info = ctx.r[3], callback = ctx.r[4], block = ctx.r[5];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    result = kNandBadState;
    if (NandFileInfo::state.get(info) == 3) {
      const uint8_t mode = NandFileInfo::mode.get(info);
      const int32_t fd = int32_t(NandFileInfo::fd.get(info));
      if (mode == 1) {
        NandBlock::info.set(block, info);
        NandBlock::callback.set(block, callback);
        result = nandResult(ctx, fsClose(ctx, fd, kWorkingCopyCommitDirectDone, block, true));
      } else if (mode == 2 || mode == 3) {
        NandBlock::info.set(block, info);
        NandBlock::callback.set(block, callback);
        CopyBlock::step.set(block, 10);
        result = nandResult(ctx, fsClose(ctx, fd, kWorkingCopyCommitStep, block, true));
      } else {
        result = nandResult(ctx, kFsInvalid);
      }
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// workingCopyCommitDirectDone(result, block): the file itself is closed.
HOST_CALLBACK(0x817F023C, workingCopyCommitDirectDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  if (result == 0) {
    const uint32_t info = NandBlock::info.get(block);
    NandFileInfo::progress.set(info, 7);
    NandFileInfo::state.set(info, 4);
  }
  complete(ctx, block, nandResult(ctx, result), kCommitSite);
  frame.leave(ctx);
}

// workingCopyCommitStep(result, block): copy closed, file closed, copy
// renamed over the file, folder deleted.
HOST_CALLBACK(0x817F0240, workingCopyCommitStep) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t block = ctx.r[4];
  const uint32_t info = NandBlock::info.get(block);
  const uint32_t tempPath = info + NandFileInfo::kTempPath;
  if (result != 0) {
    complete(ctx, block, nandResult(ctx, result), kCommitSite);
    frame.leave(ctx);
    return;
  }
  const int32_t step = CopyBlock::step.get(block) + 1;
  CopyBlock::step.set(block, step);
  const uint32_t done = kWorkingCopyCommitStep;
  int32_t sent = 0;
  switch (step) {
    case 11:
      NandFileInfo::progress.set(info, 6);
      sent = fsClose(ctx, int32_t(NandFileInfo::targetFd.get(info)), done, block, true);
      break;
    case 12:
      NandFileInfo::progress.set(info, 7);
      sent = fsRename(ctx, tempPath, info + NandFileInfo::kPath, done, block, true);
      break;
    case 13:
      NandFileInfo::progress.set(info, 8);
      write8(kDirectory, 0);
      nandPathDirectory(kDirectory, tempPath);
      sent = fsDelete(ctx, kDirectory, done, block, true);
      break;
    case 14:
      NandFileInfo::progress.set(info, 9);
      NandFileInfo::state.set(info, 4);
      complete(ctx, block, 0, kCommitSite);
      frame.leave(ctx);
      return;
    default:
      complete(ctx, block, nandResult(ctx, kUnknownStep), kCommitSite);
      frame.leave(ctx);
      return;
  }
  if (sent < 0) complete(ctx, block, nandResult(ctx, sent), kCommitSite);
  frame.leave(ctx);
}
