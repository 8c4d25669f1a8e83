#include "hw/video_interface.h"

#include <cstring>

#include "hw/mmio.h"
#include "runtime/log.h"
#include "runtime/timebase.h"

namespace {

constexpr double kDefaultRate = 59.94;
constexpr uint16_t kStatus = 0x8000;
constexpr uint16_t kEnable = 0x1000;
constexpr uint32_t kHalfLinesPerLine = 858;

uint16_t viRegisters[128];
uint64_t lastFieldStart = 0;
uint64_t nextFieldDue = 0;
uint32_t fieldParity = 0;

uint16_t& reg(uint32_t offset) { return viRegisters[(offset & 0xFE) / 2]; }

bool retracePending() {
  for (uint32_t offset : {0x30u, 0x34u, 0x38u, 0x3Cu})
    if ((reg(offset) & (kStatus | kEnable)) == (kStatus | kEnable)) return true;
  return false;
}

}  // namespace

ViFieldRate viFieldRate() {
  const uint32_t width = reg(0x06) & 0x3FF;
  const uint32_t equalisation = reg(0x00) & 0xF;
  const uint32_t oddSum = 3 * equalisation + (reg(0x0C) & 0x3FF) + (reg(0x0E) & 0x3FF);
  const uint32_t evenSum = 3 * equalisation + (reg(0x10) & 0x3FF) + (reg(0x12) & 0x3FF);
  const uint32_t total = (oddSum + evenSum) & 0xFFFF;
  const double clock = (reg(0x6C) & 1) != 0 ? 54000000.0 : 27000000.0;

  ViFieldRate result{kDefaultRate, 0, 263};
  // Without a width or a field's lines there is no rate of the registers.
  if (width != 0 && oddSum != 0 && evenSum != 0 && total != 0) {
    const double raw = clock / (double(width) * double(total));
    if (raw >= 40.0 && raw <= 70.0) result.rate = raw;
    if (raw >= 40.0 && raw < 55.0) result.lines = 313;
  }
  result.period = uint64_t(double(kTimeBaseRate) / result.rate);
  return result;
}

void resetVi() {
  std::memset(viRegisters, 0, sizeof viRegisters);
  reg(0x00) = 0x0F06;
  reg(0x02) = 0x0001;
  reg(0x30) = 0x1107;
  reg(0x32) = 0x0001;
  reg(0x34) = 0x1001;
  reg(0x36) = 0x0001;
  reg(0x6E) = 0x0001;
  lastFieldStart = guestTimeNow();
  nextFieldDue = lastFieldStart + viFieldRate().period;
}

void advanceVi(uint64_t now) {
  if (now < nextFieldDue) return;
  const uint64_t period = viFieldRate().period;
  lastFieldStart = now - nextFieldDue > 4 * period ? now : nextFieldDue;
  nextFieldDue = lastFieldStart + period;
  fieldParity ^= 1;
  uint16_t& retrace = reg(fieldParity != 0 ? 0x30 : 0x34);
  if ((retrace & kEnable) != 0) retrace |= kStatus;
  setInterruptCause(kPiCauseVideo, retracePending());
}

uint16_t readViRegister(uint32_t offset) {
  const uint32_t x = offset & 0xFE;
  if (x != 0x2C && x != 0x2E) return reg(x);
  const uint64_t now = guestTimeNow();
  const ViFieldRate field = viFieldRate();
  const uint64_t pos = now > lastFieldStart ? (now - lastFieldStart) % field.period : 0;
  if (x == 0x2C) return uint16_t(pos * field.lines / field.period + (fieldParity != 0 ? field.lines : 0) + 1);
  const uint64_t halfLines = pos * field.lines * kHalfLinesPerLine / field.period;
  return uint16_t(halfLines % kHalfLinesPerLine + 1);
}

void writeViRegister(uint32_t offset, uint16_t v) {
  const uint32_t x = offset & 0xFE;
  if (x == 0x30 && (v & 0x7FF) != (reg(0x30) & 0x7FF))
    printLog("[vi] DI0 vct=%u, field rate %.2f Hz\n", unsigned(v & 0x7FF), viFieldRate().rate);
  if (x == 0x30 || x == 0x34 || x == 0x38 || x == 0x3C) {
    reg(x) = uint16_t(v & (reg(x) | 0x7FFF));
    setInterruptCause(kPiCauseVideo, retracePending());
    return;
  }
  reg(x) = v;
}

void clearVi() {
  std::memset(viRegisters, 0, sizeof viRegisters);
  lastFieldStart = nextFieldDue = 0;
  fieldParity = 0;
}

ViFieldClock viFieldClock() { return {lastFieldStart, nextFieldDue, fieldParity}; }

void setViFieldClock(const ViFieldClock& clock) {
  lastFieldStart = clock.lastFieldStart;
  nextFieldDue = clock.nextFieldDue;
  fieldParity = clock.fieldParity;
}
