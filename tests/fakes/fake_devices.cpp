#include "tests/fakes/fake_devices.h"

#include "runtime/devices.h"

namespace fake_devices {

State& state() {
  static State s;
  return s;
}

void reset() { state() = State{}; }

}  // namespace fake_devices

namespace {

uint32_t fakeRead(uint32_t address, unsigned size) {
  auto& s = fake_devices::state();
  uint32_t v = s.read ? s.read(address, size) : 0;
  s.accesses.push_back({false, size, address, v});
  return v;
}

void fakeWrite(uint32_t address, unsigned size, uint32_t value) {
  fake_devices::state().accesses.push_back({true, size, address, value});
}

}  // namespace

uint8_t mmioRead8(uint32_t address) { return uint8_t(fakeRead(address, 1)); }
uint16_t mmioRead16(uint32_t address) { return uint16_t(fakeRead(address, 2)); }
uint32_t mmioRead32(uint32_t address) { return fakeRead(address, 4); }
void mmioWrite8(uint32_t address, uint8_t value) { fakeWrite(address, 1, value); }
void mmioWrite16(uint32_t address, uint16_t value) { fakeWrite(address, 2, value); }
void mmioWrite32(uint32_t address, uint32_t value) { fakeWrite(address, 4, value); }

void resetDevices() { fake_devices::state().resets += 1; }

void advanceDevices(uint64_t now) {
  auto& s = fake_devices::state();
  s.advances.push_back(now);
  if (s.onAdvance) s.onAdvance(now);
}

bool interruptPending() {
  auto& s = fake_devices::state();
  return s.interruptPendingFn ? s.interruptPendingFn() : s.interruptPending;
}

void mapDiscImage(const std::string& discFolder) { fake_devices::state().mappedDiscFolder = discFolder; }
const std::vector<uint8_t>& getDiscHeader() { return fake_devices::state().discHeader; }
const std::vector<uint8_t>& getDiscFst() { return fake_devices::state().discFst; }
std::vector<uint8_t> buildSettingTxt() { return fake_devices::state().settingTxt; }
uint64_t presentedFrameCount() { return fake_devices::state().presentedFrames; }
