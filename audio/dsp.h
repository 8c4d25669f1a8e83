// The DSP interface: the 16-bit register block at 0xCC005000 with its two
// mailboxes, the control register and the DSP interrupt line, the timed
// queue of DSP-to-CPU mails, the boot-ROM upload and Sonel mail protocols,
// and the audio-interface DMA that paces the guest's output buffers.
//
// Nothing here runs DSP code: every CPU-to-DSP mail is answered at the
// level of mails, and the Sonel command lists are executed by sonel.h.
// Everything runs on the game thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum class DspMode : uint8_t {
  BootRom = 0,      // the boot ROM waits for an upload
  InitProgram = 1,  // the kernel's init program runs; mails are ignored
  SonelHle = 2,     // the Sonel microcode runs, emulated by sonel.h
};

// Control register bits.
inline constexpr uint16_t kDspControlReset = 0x0001;
inline constexpr uint16_t kDspControlAiInterrupt = 0x0008;
inline constexpr uint16_t kDspControlAiEnable = 0x0010;
inline constexpr uint16_t kDspControlAramInterrupt = 0x0020;
inline constexpr uint16_t kDspControlAramEnable = 0x0040;
inline constexpr uint16_t kDspControlDspInterrupt = 0x0080;
inline constexpr uint16_t kDspControlDspEnable = 0x0100;
inline constexpr uint16_t kDspControlHalt = 0x0800;

// Register access by guest address (the offset is address AND 0xFE).
uint16_t readDspRegister(uint32_t address);
void writeDspRegister(uint32_t address, uint16_t value);

// Appends a DSP-to-CPU mail due `delay` ticks from now.
void queueDspMail(uint32_t mail, bool raiseInterrupt, uint64_t delay);
// The DSP's own reset: back to the boot ROM, which announces itself.
void resetDsp();
// Power-on reset of the whole block.
void resetDspDevice();
// The poll routine's step: offers the next due mail, then paces the AI DMA.
void advanceDsp(uint64_t now);

// Installs the register block and the reset and time steps in the register
// dispatch. Called once by the program before start-up.
void installAudioDevices();

// The audio-interface sample rate in Hz. The rate comes from the AI control
// register, which the hardware module owns: the program points this at that
// module's reader with setAudioSampleRateSource. Until a source is set (or
// when it answers 0) the rate is 32,000 Hz.
using AudioSampleRateSource = uint32_t (*)();
void setAudioSampleRateSource(AudioSampleRateSource source);
uint32_t audioSampleRate();

// ---- Shared with the AI DMA pacer ----------------------------------------

uint16_t dspControl();
// Sets control bits and updates the interrupt line.
void raiseDspControlBits(uint16_t bits);

// AI DMA registers (offsets 0x30, 0x32, 0x36 and the read of 0x3A).
uint16_t readAiDmaRegister(uint32_t offset);
void writeAiDmaRegister(uint32_t offset, uint16_t value);
// Starts the next buffer; start is true when the DMA is being enabled.
void runAiDmaBlock(bool start);
// The AI step of advanceDsp.
void advanceAiDma(uint64_t now);
// Disables the DMA and forgets its schedule (power-on state).
void resetAiDma();

// ---- Inspection, for tests ------------------------------------------------

DspMode dspMode();
size_t dspQueuedMailCount();
