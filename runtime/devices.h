// What the runtime core calls of the emulated hardware (hw/) and of the
// renderer (gfx/). The runtime is built before those subsystems and only
// declares these; the program links their libraries, tests link fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Hardware-register access (0xCC000000-0xCFFFFFFF). Values are the numeric
// values of the guest's register operand; no byte swapping on this path.
uint8_t mmioRead8(uint32_t address);
uint16_t mmioRead16(uint32_t address);
uint32_t mmioRead32(uint32_t address);
void mmioWrite8(uint32_t address, uint8_t value);
void mmioWrite16(uint32_t address, uint16_t value);
void mmioWrite32(uint32_t address, uint32_t value);

// Device reset at start-up and device time at every poll.
void resetDevices();
void advanceDevices(uint64_t now);
// An external interrupt is due: interrupt cause AND mask is nonzero.
bool interruptPending();

// The virtual disc built from the extracted disc folder.
void mapDiscImage(const std::string& discFolder);
const std::vector<uint8_t>& getDiscHeader();
const std::vector<uint8_t>& getDiscFst();

// The 256 scrambled bytes of the console's settings text.
std::vector<uint8_t> buildSettingTxt();

// Frames presented to the window since start.
uint64_t presentedFrameCount();
