// Start-up: the program's main, and the steps it is made of.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/dispatch.h"

struct StartupOptions {
  // The program's own path; the root folder is searched from its folder up.
  std::string executablePath;
  // Every translated function of the program.
  const GuestFunctionTable* functions = nullptr;
};

// Prepares the host, finds the root folder, builds guest memory, loads the
// game executable and boot information, resets the devices and runs the
// game's entry function. Returns the process exit code (0 when the entry
// returns); fatal errors end the process with 1.
int programMain(const StartupOptions& options);

// The paths fixed by start-up.
extern std::string rootFolder;
extern std::string discRoot;
extern std::string nandRoot;

// The game's entry function.
inline constexpr uint32_t kGuestEntry = 0x80006124;

// The steps of start-up, for tests.

// The executable's folder or one of its three nearest ancestors that holds
// disc/sys/boot.bin; the current directory when none does. File-system errors
// other than "not found" end the program with a fatal error.
std::string findRootFolder(const std::string& executablePath);

// Checks the executable's header against the file and guest memory and
// copies its sections, then clears its BSS. Ends the program with a fatal
// error naming the fault when the header breaks the limits. Returns the
// header's entry point.
uint32_t loadExecutable(const std::vector<uint8_t>& file, uint32_t fstSize);

// Low memory: the boot information, the file table and the settings text.
void writeBootInformation(const std::vector<uint8_t>& discHeader, const std::vector<uint8_t>& fst,
                          const std::vector<uint8_t>& settingTxt, uint64_t timeBase);

// Where the file table lands for a table of fstSize bytes.
inline uint32_t fileTableAddress(uint32_t fstSize) { return (0x817FEC60u - fstSize) & 0xFFFFFFE0u; }

// ZANDORO_WATCHDOG as a period in seconds: a whole decimal number from 1 to
// 4294967; anything else is reported and gives 1.
uint32_t parseWatchdogSeconds(const char* value);
