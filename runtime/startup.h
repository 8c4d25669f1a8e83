// Start-up: the program's main.
#pragma once

#include <string>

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
