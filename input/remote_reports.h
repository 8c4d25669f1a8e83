// The motion remote at the level of its HID reports: the output reports the
// guest sends it, and the input reports it sends back.
#pragma once

#include <cstdint>
#include <vector>

#include "input/host_input.h"

struct RemoteMemory {
  uint8_t memoryImage[0x1700];
  uint8_t speakerRegisters[256];
  uint8_t irRegisters[256];
};

struct RemoteReportSettings {
  uint8_t ledNibble = 0;
  uint8_t continuousReporting = 0;
  uint8_t reportMode = 0x30;
  uint8_t irEnabled = 0;
  uint8_t speakerEnabled = 0;
  uint8_t forceReport = 0;
  uint16_t lastReportButtons = 0;
  uint64_t nextReportTime = 0;
};

// Both filled in at their first use.
RemoteMemory& remoteMemory();
RemoteReportSettings& remoteReportSettings();
// Tests: memory and settings as at program start.
void resetRemoteReports();

// An output report from its ID on; may send input reports.
void handleRemoteOutputReport(const uint8_t* bytes, uint32_t length);
// Sends at most one data report when one is due at guest time now.
void buildRemoteInputReport(uint64_t now);
void sendAckReport(uint8_t reportId, uint8_t errorCode);
void appendBasicIrBytes(std::vector<uint8_t>& report, const RemoteState& state);
// The 12 bytes of the extended IR data.
void appendExtendedIrBytes(std::vector<uint8_t>& report, const RemoteState& state);
// One accelerometer axis in counts (0..1023), 104 per g around 512.
int32_t accelerometerCounts(float g);
