// Hardware-register dispatch: guest accesses to 0xCC000000-0xCFFFFFFF are
// decoded into register blocks and handed to each block's owner; this file
// also keeps the processor-interface (PI) interrupt controller, the memory
// interface (MI) registers and the log of unhandled accesses.
//
// The six access routines, resetDevices, advanceDevices and interruptPending
// are declared in runtime/devices.h.
//
// Owners plug in at start-up: each module that emulates a block installs its
// handlers (and its reset and time steps) here. A block without an owner is
// unhandled: its accesses are logged and read as 0. A step without an owner
// is skipped.
#pragma once

#include <cstdint>

#include "runtime/devices.h"

// PI interrupt cause bits, one per device.
inline constexpr uint32_t kPiCauseSerial = 0x0008;
inline constexpr uint32_t kPiCauseExternal = 0x0010;
inline constexpr uint32_t kPiCauseDsp = 0x0040;
inline constexpr uint32_t kPiCauseVideo = 0x0100;
inline constexpr uint32_t kPiCausePeToken = 0x0200;
inline constexpr uint32_t kPiCausePeFinish = 0x0400;
inline constexpr uint32_t kPiCauseMailbox = 0x4000;

// The PI interrupt cause and mask words.
extern uint32_t piCause;
extern uint32_t piMask;

// Sets (set = true) or clears bits of piCause, then requests a poll of kind
// "pi" when an unmasked cause is pending. A device passes its bit and
// whether its own interrupt condition holds.
void setInterruptCause(uint32_t bits, bool set);

// The unhandled-access log: "[mmio] <name> R|W <address> ->|<- <value>
// (lr=...)", at most 8 lines per address and direction.
void logMmioAccess(const char* name, uint32_t address, uint32_t value, bool isWrite);

// ---- Owners ---------------------------------------------------------------

// Blocks of 16-bit registers; handlers get the offset address & 0xFFF.
enum class Block16 { Cp, Pe, Vi, Dsp };
struct RegisterBlock16 {
  uint16_t (*read)(uint32_t offset) = nullptr;
  void (*write)(uint32_t offset, uint16_t value) = nullptr;
};

// Blocks of 32-bit registers. The DI, SI, EXI and AI handlers get the offset
// within their 1 KB window (address & 0x3FF); the tessaline register file
// gets address & 0x7FFFFF.
enum class Block32 { Di, Si, Exi, Ai, Tessaline };
struct RegisterBlock32 {
  uint32_t (*read)(uint32_t offset) = nullptr;
  void (*write)(uint32_t offset, uint32_t value) = nullptr;
};

// The graphics ports: the write-gather pipe (0xCC008000-0xCC008FFF, writes
// only) and the graphics FIFO pointers at PI offsets 0x0C, 0x10 and 0x14.
struct GraphicsPorts {
  void (*gatherPipeWrite8)(uint32_t value) = nullptr;
  void (*gatherPipeWrite16)(uint32_t value) = nullptr;
  void (*gatherPipeWrite32)(uint32_t value) = nullptr;
  uint32_t (*readFifoBase)() = nullptr;
  uint32_t (*readFifoEnd)() = nullptr;
  uint32_t (*readFifoWritePointer)() = nullptr;
  void (*writeFifoBase)(uint32_t value) = nullptr;
  void (*writeFifoEnd)(uint32_t value) = nullptr;
  void (*writeFifoWritePointer)(uint32_t value) = nullptr;
};

// Devices with reset and time steps, in the order resetDevices and
// advanceDevices run them.
enum class DeviceStep { Vi, Dsp, Exi, Si, Ai, Ipc, Graphics };
struct DeviceSteps {
  void (*reset)() = nullptr;
  void (*advance)(uint64_t now) = nullptr;
};

void installRegisterBlock(Block16 block, const RegisterBlock16& handlers);
void installRegisterBlock(Block32 block, const RegisterBlock32& handlers);
void installGraphicsPorts(const GraphicsPorts& ports);
void installDeviceSteps(DeviceStep device, const DeviceSteps& steps);

// Tests: removes every owner and clears the PI and MI registers and the
// log counts, as at program start. resetDevices then no longer installs the
// hardware's own devices (installHardwareDevices does, on request).
void clearRegisterDispatch();
