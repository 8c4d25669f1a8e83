// The file-system client's calls, for the NAND file library. Every call has
// a synchronous form (callback 0) and an asynchronous one.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

inline constexpr int32_t kFsInvalid = -101;
inline constexpr int32_t kFsNoRequestAsync = -118;

// The completion of every asynchronous request, in the client's block of the
// host-callback range.
inline constexpr uint32_t kFsRequestDone = 0x817F0100;

int32_t fsInit(GuestCpuContext& ctx);
int32_t fsCreateDir(GuestCpuContext& ctx, uint32_t path, uint32_t attribute, uint32_t ownerPerm, uint32_t groupPerm,
                    uint32_t otherPerm, uint32_t callback = 0, uint32_t arg = 0, bool async = false);
int32_t fsCreateFile(GuestCpuContext& ctx, uint32_t path, uint32_t attribute, uint32_t ownerPerm,
                     uint32_t groupPerm, uint32_t otherPerm, uint32_t callback = 0, uint32_t arg = 0,
                     bool async = false);
int32_t fsReadDir(GuestCpuContext& ctx, uint32_t path, uint32_t names, uint32_t count, uint32_t callback = 0,
                  uint32_t arg = 0, bool async = false);
// out: owner, group, attribute, owner, group and other permission pointers.
int32_t fsGetAttr(GuestCpuContext& ctx, uint32_t path, const uint32_t out[6], uint32_t callback = 0,
                  uint32_t arg = 0, bool async = false);
int32_t fsDelete(GuestCpuContext& ctx, uint32_t path, uint32_t callback = 0, uint32_t arg = 0, bool async = false);
int32_t fsRename(GuestCpuContext& ctx, uint32_t oldPath, uint32_t newPath, uint32_t callback = 0,
                 uint32_t arg = 0, bool async = false);
int32_t fsGetUsage(GuestCpuContext& ctx, uint32_t path, uint32_t blocks, uint32_t entries);
int32_t fsOpen(GuestCpuContext& ctx, uint32_t path, uint32_t mode, uint32_t callback = 0, uint32_t arg = 0,
               bool async = false);
int32_t fsGetFileStats(GuestCpuContext& ctx, int32_t fd, uint32_t stats, uint32_t callback = 0, uint32_t arg = 0,
                       bool async = false);
int32_t fsRead(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback = 0,
               uint32_t arg = 0, bool async = false);
int32_t fsWrite(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback = 0,
                uint32_t arg = 0, bool async = false);
int32_t fsSeek(GuestCpuContext& ctx, int32_t fd, int32_t offset, int32_t whence, uint32_t callback = 0,
               uint32_t arg = 0, bool async = false);
int32_t fsClose(GuestCpuContext& ctx, int32_t fd, uint32_t callback = 0, uint32_t arg = 0, bool async = false);
int32_t fsShutdownAsync(GuestCpuContext& ctx, uint32_t callback, uint32_t arg);
