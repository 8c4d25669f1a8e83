// The log (standard error and <root>/zandoro.log), fatal errors, state dumps
// and the report of host faults.
#pragma once

#include <cstddef>
#include <cstdint>

// printf-style; the format carries its own newline. Lines longer than 2047
// characters are cut. Safe to call from any thread and from a fault handler.
void printLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "FATAL: <message>", the guest registers and a guest back-trace, shows
// the fatal message box unless ZANDORO_NO_MSGBOX is set, and exits with 1.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the guest registers, the current thread and context words and a
// back-trace over both memories, without stopping anything.
void dumpState(const char* reason);

// Opens (creates or truncates) the log file. On failure the log keeps to
// standard error, without a word.
void openLogFile(const char* path);

// Starts the thread that prints a state dump every `seconds` seconds.
void startWatchdogThread(uint32_t seconds);

// Turns host faults (bad memory access, illegal instruction, integer
// division by zero, stack overflow) on any thread into fatal errors that name
// the guest address when the fault hit the guest window.
void installHostFaultHandler();

// Test hooks. A log observer sees every formatted line. A fatal handler is
// called with the message after the fatal report was logged, in place of the
// message box and the exit; it must not return (tests throw). Neither is used
// for faults, which always end the process.
using LogObserver = void (*)(const char* text, size_t length);
void setLogObserver(LogObserver observer);
using FatalHandler = void (*)(const char* message);
void setFatalHandler(FatalHandler handler);
