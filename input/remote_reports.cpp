#include "input/remote_reports.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "input/bt_device.h"
#include "runtime/log.h"

namespace {

// 5 ms at 60,750,000 ticks per second.
constexpr uint64_t kReportInterval = 303750;
constexpr uint16_t kReportedButtons = 0x1F9F;

RemoteMemory memory;
bool memoryReady = false;
RemoteReportSettings settings;

using Bytes = std::vector<uint8_t>;

void prepareMemory() {
  if (memoryReady) return;
  memoryReady = true;
  std::memset(&memory, 0, sizeof memory);
  static constexpr uint8_t ir[11] = {0xA1, 0xAA, 0x8B, 0x99, 0xAE, 0x9E, 0x78, 0x30, 0xA7, 0x74, 0xD3};
  static constexpr uint8_t accel[10] = {0x80, 0x80, 0x80, 0x00, 0x9A, 0x9A, 0x9A, 0x00, 0x00, 0xA3};
  std::memcpy(memory.memoryImage + 0x00, ir, sizeof ir);
  std::memcpy(memory.memoryImage + 0x0B, ir, sizeof ir);
  std::memcpy(memory.memoryImage + 0x16, accel, sizeof accel);
  std::memcpy(memory.memoryImage + 0x20, accel, sizeof accel);
}

uint16_t sampledButtons() {
  RemoteState state;
  sampleHostInput(&state);
  return state.buttons & kReportedButtons;
}

void send(const Bytes& report) { sendHidInputReport(report.data(), uint32_t(report.size())); }

Bytes startReport(uint8_t id, uint16_t buttons) { return Bytes{id, uint8_t(buttons >> 8), uint8_t(buttons)}; }

void sendStatusReport() {
  uint8_t flags = uint8_t(settings.ledNibble << 4);
  if (settings.speakerEnabled != 0) flags |= 0x04;
  if (settings.irEnabled != 0) flags |= 0x08;
  Bytes report = startReport(0x20, sampledButtons());
  report.insert(report.end(), {flags, 0x00, 0x00, 0xC0});
  send(report);
}

// The target of a register address, or the error code.
uint8_t* registerTarget(uint32_t address, uint32_t& room, uint8_t& error) {
  const uint32_t page = (address >> 16) & 0xFE;
  const uint32_t offset = address & 0xFF;
  room = 256 - offset;
  if (page == 0xB0) return memory.irRegisters + offset;
  if (page == 0xA2) return memory.speakerRegisters + offset;
  error = page == 0xA4 ? 7 : 8;
  return nullptr;
}

void writeReport(const uint8_t* r) {
  uint8_t* target = nullptr;
  uint32_t room = 0;
  uint8_t error = 0;
  if ((r[1] & 0x04) != 0) {
    target = registerTarget(uint32_t(r[2]) << 16 | r[4], room, error);
  } else {
    const uint32_t base = uint32_t(r[2]) << 16 | uint32_t(r[3]) << 8;
    if (base > 0x16FF) {
      error = 8;
    } else {
      const uint32_t address = base | r[4];
      target = memory.memoryImage + address;
      room = 0x1700 - address;
    }
  }
  if (target != nullptr) {
    const uint32_t n = std::min<uint32_t>({r[5], room, 16});
    std::memcpy(target, r + 6, n);
  }
  sendAckReport(0x16, error);
}

void readReport(const uint8_t* r) {
  uint32_t address = uint32_t(r[2]) << 16 | uint32_t(r[3]) << 8 | r[4];
  uint32_t remaining = uint32_t(r[5]) << 8 | r[6];
  const bool registers = (r[1] & 0x04) != 0;
  while (remaining != 0) {
    const uint32_t chunk = std::min<uint32_t>(remaining, 16);
    const uint8_t* source = nullptr;
    uint32_t room = 0;
    uint8_t error = 0;
    if (registers) {
      source = registerTarget(address, room, error);
    } else if (address <= 0x16FF) {
      source = memory.memoryImage + address;
      room = 0x1700 - address;
    } else {
      error = 8;
    }
    const uint32_t n = source != nullptr ? std::min(room, chunk) : chunk;
    Bytes reply = startReport(0x21, sampledButtons());
    reply.push_back(uint8_t(((n - 1) << 4 | error) & 0xFF));
    reply.push_back(uint8_t(address >> 8));
    reply.push_back(uint8_t(address));
    for (uint32_t i = 0; i < 16; ++i) reply.push_back(source != nullptr && i < n ? source[i] : 0);
    send(reply);
    address += n;
    remaining -= n;
    if (source == nullptr) break;
  }
}

struct IrDots {
  bool shown = false;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

IrDots irDots(const RemoteState& s) {
  IrDots dots;
  const float cx = 512.0f - 256.0f * s.pointerX;
  const float cy = 441.7f + 235.0f * s.pointerY;
  const float c = std::cos(s.twist);
  const float sn = std::sin(s.twist);
  const float x1 = cx - 85.0f * c, y1 = cy + 85.0f * sn;
  const float x2 = cx + 85.0f * c, y2 = cy - 85.0f * sn;
  auto inX = [](float v) { return v >= 0.0f && v <= 1023.0f; };
  auto inY = [](float v) { return v >= 0.0f && v <= 767.0f; };
  if (s.pointerValid == 0 || !inX(x1) || !inY(y1) || !inX(x2) || !inY(y2)) return dots;
  dots.shown = true;
  dots.x1 = int32_t(x1);
  dots.y1 = int32_t(y1);
  dots.x2 = int32_t(x2);
  dots.y2 = int32_t(y2);
  return dots;
}

}  // namespace

RemoteMemory& remoteMemory() {
  prepareMemory();
  return memory;
}

RemoteReportSettings& remoteReportSettings() { return settings; }

void resetRemoteReports() {
  memoryReady = false;
  prepareMemory();
  settings = RemoteReportSettings{};
}

void sendAckReport(uint8_t reportId, uint8_t errorCode) {
  Bytes report = startReport(0x22, sampledButtons());
  report.push_back(reportId);
  report.push_back(errorCode);
  send(report);
}

int32_t accelerometerCounts(float g) {
  float c = g * 104.0f + 512.0f;
  if (std::isnan(c)) c = 512.0f;  // an undefined motion reads as rest
  c = std::clamp(c, 0.0f, 1023.0f);
  return int32_t(c);
}

void appendBasicIrBytes(std::vector<uint8_t>& report, const RemoteState& state) {
  const IrDots d = irDots(state);
  if (!d.shown) {
    report.insert(report.end(), 10, 0xFF);
    return;
  }
  report.push_back(uint8_t(d.x1));
  report.push_back(uint8_t(d.y1));
  report.push_back(uint8_t(((d.y1 >> 8) & 3) << 6 | ((d.x1 >> 8) & 3) << 4 | ((d.y2 >> 8) & 3) << 2 |
                           ((d.x2 >> 8) & 3)));
  report.push_back(uint8_t(d.x2));
  report.push_back(uint8_t(d.y2));
  report.insert(report.end(), 5, 0xFF);
}

void appendExtendedIrBytes(std::vector<uint8_t>& report, const RemoteState& state) {
  const IrDots d = irDots(state);
  if (!d.shown) {
    report.insert(report.end(), 12, 0xFF);
    return;
  }
  for (const auto& [x, y] : {std::pair{d.x1, d.y1}, std::pair{d.x2, d.y2}}) {
    report.push_back(uint8_t(x));
    report.push_back(uint8_t(y));
    report.push_back(uint8_t(((y >> 8) & 3) << 6 | ((x >> 8) & 3) << 4 | 3));
  }
  report.insert(report.end(), 6, 0xFF);
}

void handleRemoteOutputReport(const uint8_t* bytes, uint32_t length) {
  prepareMemory();
  if (length == 0) return;
  const uint8_t id = bytes[0];
  const uint8_t data = length >= 2 ? bytes[1] : 0;
  const bool flagged = length >= 2 && (data & 0x02) != 0;
  switch (id) {
    case 0x10:
    case 0x18: break;
    case 0x11:
      settings.ledNibble = uint8_t(data >> 4);
      if (flagged) sendAckReport(id, 0);
      break;
    case 0x12:
      settings.continuousReporting = (data & 0x04) != 0 ? 1 : 0;
      if (length >= 3) settings.reportMode = bytes[2];
      if (flagged) sendAckReport(id, 0);
      settings.forceReport = 1;
      break;
    case 0x13:
      settings.irEnabled = (data & 0x04) != 0 ? 1 : 0;
      if (flagged) sendAckReport(id, 0);
      break;
    case 0x14:
      settings.speakerEnabled = (data & 0x04) != 0 ? 1 : 0;
      if (flagged) sendAckReport(id, 0);
      break;
    case 0x15: sendStatusReport(); break;
    case 0x16:
      if (length >= 22) writeReport(bytes);
      break;
    case 0x17:
      if (length >= 7) readReport(bytes);
      break;
    case 0x19:
    case 0x1A:
      if (flagged) sendAckReport(id, 0);
      break;
    default: printLog("[qelmote] output report %02x\n", id); break;
  }
}

void buildRemoteInputReport(uint64_t now) {
  prepareMemory();
  const uint16_t b = sampledButtons();
  if (settings.forceReport == 0 && b == settings.lastReportButtons &&
      (now < settings.nextReportTime || (settings.continuousReporting == 0 && settings.reportMode == 0x30)))
    return;
  RemoteState state;
  sampleHostInput(&state);
  const uint16_t buttons = state.buttons & kReportedButtons;
  const uint8_t mode = settings.reportMode;
  Bytes report = startReport(mode, buttons);
  if (mode == 0x31 || mode == 0x33 || mode == 0x35 || mode == 0x37) {
    const int32_t x = accelerometerCounts(state.accelX);
    const int32_t y = accelerometerCounts(state.accelY);
    const int32_t z = accelerometerCounts(state.accelZ);
    report[1] = uint8_t(report[1] | (x & 3) << 5);
    report[2] = uint8_t(report[2] | ((y >> 1) & 1) << 5 | ((z >> 1) & 1) << 6);
    report.push_back(uint8_t(x >> 2));
    report.push_back(uint8_t(y >> 2));
    report.push_back(uint8_t(z >> 2));
  }
  switch (mode) {
    case 0x30:
    case 0x31: break;
    case 0x32: report.insert(report.end(), 8, 0); break;
    case 0x33: appendExtendedIrBytes(report, state); break;
    case 0x34: report.insert(report.end(), 19, 0); break;
    case 0x35: report.insert(report.end(), 16, 0); break;
    case 0x36:
      appendBasicIrBytes(report, state);
      report.insert(report.end(), 9, 0);
      break;
    case 0x37:
      appendBasicIrBytes(report, state);
      report.insert(report.end(), 6, 0);
      break;
    default: report.resize(22, 0); break;
  }
  send(report);
  settings.lastReportButtons = buttons;
  settings.forceReport = 0;
  settings.nextReportTime = now + kReportInterval;
}
