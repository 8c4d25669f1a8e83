#include "hw/sysconf.h"

#include <bit>
#include <cstring>

namespace {

constexpr size_t kSettingTxtSize = 256;
constexpr char kSettingTxt[] =
    "AREA=EUR\r\nMODEL=ZRM-001(EUR)\r\nDVD=0\r\nMPCH=0x7FFE\r\nCODE=LEH\r\nSERNO=123456789\r\nVIDEO=PAL\r\nGAME=EU\r\n";
static_assert(sizeof kSettingTxt - 1 == 97);

}  // namespace

void scrambleSettingTxt(std::vector<uint8_t>& bytes, uint32_t key) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<uint8_t>(std::rotl(key, int(i % 32)));
}

std::vector<uint8_t> buildSettingTxt() {
  std::vector<uint8_t> bytes(kSettingTxtSize, 0);
  std::memcpy(bytes.data(), kSettingTxt, sizeof kSettingTxt - 1);
  scrambleSettingTxt(bytes, kSettingTxtKey);
  return bytes;
}
