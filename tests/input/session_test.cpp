// A whole session of the guest's Bluetooth stack with the remote, every
// packet written to a capture file that a real protocol dissector decodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/input/bt_fixture.h"

namespace {

using namespace bt_test;
namespace fs = std::filesystem;

// pcap with link type 201: HCI H4 with a 4-byte direction header
// (big-endian, 1 = received by the host).
void writeCapture(const std::string& path, const std::vector<Captured>& packets) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xA1B2C3D4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(201);
  uint32_t second = 1;
  for (const Captured& p : packets) {
    const uint32_t length = uint32_t(p.bytes.size() + 5);
    u32(second++);
    u32(0);
    u32(length);
    u32(length);
    const uint8_t header[5] = {0, 0, 0, uint8_t(p.toHost ? 1 : 0), p.type};
    out.write(reinterpret_cast<const char*>(header), 5);
    out.write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
  }
}

std::string run(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class SessionTest : public BtTest {
 protected:
  // The stack's start-up, the connection, the channels, service discovery
  // and the remote's reports.
  void runSession() {
    for (const Bytes& c : std::vector<Bytes>{{0x03, 0x0C, 0x00},
                                             {0x09, 0x10, 0x00},
                                             {0x01, 0x10, 0x00},
                                             {0x05, 0x10, 0x00},
                                             {0x03, 0x10, 0x00},
                                             {0x1A, 0x0C, 0x01, 0x02}}) {
      command(c);
      readEvents();
    }
    advance(15187500);
    ASSERT_TRUE(btController().hciEventQueue.empty());
    advance(1);
    ASSERT_EQ(readEvent(), (Bytes{0x04, 0x0A, 0x00, 0x00, 0x79, 0x19, 0x02, 0x11, 0x00, 0x04, 0x48, 0x01}));
    Bytes accept{0x09, 0x04, 0x07, 0x00, 0x00, 0x79, 0x19, 0x02, 0x11, 0x00};
    command(accept);
    ASSERT_EQ(readEvents().size(), 3u);  // status, role change, connection complete
    command({0x1B, 0x04, 0x02, 0x00, 0x01});
    command({0x1D, 0x04, 0x02, 0x00, 0x01});
    readEvents();

    // HID control: the remote asks, the host answers and both configure.
    advance(60750);
    ASSERT_EQ(readL2cap(), (Bytes{0x02, 0x80, 0x04, 0x00, 0x11, 0x00, 0x40, 0x00}));
    sendSignal(0x03, 0x80, {0x60, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(readL2cap(), (Bytes{0x04, 0x81, 0x08, 0x00, 0x60, 0x00, 0x00, 0x00, 0x01, 0x02, 0xB9, 0x00}));
    sendSignal(0x05, 0x81, {0x40, 0x00, 0x00, 0x00, 0x00, 0x00});
    sendSignal(0x04, 0x01, {0x40, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02});
    readL2cap();
    // HID interrupt.
    advance(60750);
    ASSERT_EQ(readL2cap(), (Bytes{0x02, 0x82, 0x04, 0x00, 0x13, 0x00, 0x41, 0x00}));
    sendSignal(0x03, 0x82, {0x61, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00});
    readL2cap();
    sendSignal(0x05, 0x83, {0x41, 0x00, 0x00, 0x00, 0x00, 0x00});
    sendSignal(0x04, 0x02, {0x41, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02});
    readL2cap();
    // Service discovery on a channel of the host's.
    sendSignal(0x02, 0x03, {0x01, 0x00, 0x62, 0x00});
    ASSERT_EQ(readL2cap(), (Bytes{0x03, 0x03, 0x08, 0x00, 0x42, 0x00, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00}));
    readL2cap();  // the remote's configuration request
    sendSignal(0x05, 0x84, {0x42, 0x00, 0x00, 0x00, 0x00, 0x00});
    sendSignal(0x04, 0x04, {0x42, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02});
    readL2cap();
    sendL2cap(0x0042, {0x02, 0x00, 0x01, 0x00, 0x08, 0x35, 0x03, 0x19, 0x11, 0x24, 0x00, 0x10, 0x00});
    ASSERT_EQ(readL2cap().size(), 14u);
    Bytes continuation{0x00};
    for (int piece = 0; piece < 4; ++piece) {
      Bytes request{0x04, 0x00, uint8_t(2 + piece), 0x00, uint8_t(0x0E + continuation.size()),
                    0x00, 0x01, 0x00, 0x00, 0x00, 0x76, 0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
      request.insert(request.end(), continuation.begin(), continuation.end());
      request[4] = uint8_t(request.size() - 5);
      sendL2cap(0x0042, request);
      const Bytes answer = readL2cap();
      ASSERT_GE(answer.size(), 8u);
      const size_t count = size_t(answer[5] << 8 | answer[6]);
      continuation.assign(answer.begin() + long(7 + count), answer.end());
    }
    ASSERT_EQ(continuation, (Bytes{0x00}));
    sendSignal(0x06, 0x05, {0x42, 0x00, 0x62, 0x00});
    readL2cap();

    // The driver's set-up of the remote, then reports.
    sendL2cap(0x0040, {0x52, 0x11, 0x12});  // LEDs, acknowledged
    readL2cap();
    ASSERT_EQ(readL2cap(), (Bytes{0xA1, 0x22, 0x00, 0x00, 0x11, 0x00}));
    sendL2cap(0x0041, {0xA2, 0x15, 0x00});
    ASSERT_EQ(readL2cap(), (Bytes{0xA1, 0x20, 0x00, 0x00, 0x10, 0x00, 0x00, 0xC0}));
    sendL2cap(0x0041, {0xA2, 0x17, 0x00, 0x00, 0x00, 0x16, 0x00, 0x0A});
    const Bytes calibration = readL2cap();
    ASSERT_EQ(calibration.size(), 23u);
    EXPECT_EQ(calibration[4], 0x90);
    sendL2cap(0x0041, {0xA2, 0x12, 0x04, 0x31});
    advance(60750);
    ASSERT_EQ(readL2cap(), (Bytes{0xA1, 0x31, 0x00, 0x00, 0x80, 0x80, 0x9A}));
    hostWindowState.keyDown[0x5A] = 1;  // Z: A
    advance(60750);
    ASSERT_EQ(readL2cap(), (Bytes{0xA1, 0x31, 0x00, 0x08, 0x80, 0x80, 0x9A}));
    sendL2cap(0x0041, {0xA2, 0x12, 0x04, 0x33});
    advance(60750);
    ASSERT_EQ(readL2cap().size(), 19u);
    advance(60750);
    drain();
  }
};

TEST_F(SessionTest, EveryPacketDecodesCleanly) {
  runSession();
  if (HasFatalFailure()) return;
  const std::string tshark = run("command -v tshark");
  if (tshark.empty()) GTEST_SKIP() << "tshark is not installed (tools/install-deps installs it)";

  const fs::path file = fs::path(root) / "session.pcap";
  writeCapture(file.string(), capture);

  const std::string problems =
      run("tshark -n -r " + file.string() + " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null");
  EXPECT_EQ(problems, "") << "malformed packets or expert errors";
  // The same query finds a broken packet (an event shorter than its length).
  const fs::path broken = fs::path(root) / "broken.pcap";
  writeCapture(broken.string(), {{4, true, {0x0E, 0x0A, 0x01, 0x03}}});
  EXPECT_NE(run("tshark -n -r " + broken.string() + " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null"),
            "");

  const std::string fields = run("tshark -n -r " + file.string() +
                                 " -T fields -E separator='|' -E occurrence=a -e frame.number -e bthci_cmd.opcode "
                                 "-e bthci_evt.code -e btl2cap.cmd_code -e btsdp.pdu -e bthid.data.protocol_code"
                                 " -e btsdp.service.attribute -e bthid.transaction_type 2>/dev/null");
  std::map<std::string, int> seen;
  for (const std::string& line : lines(fields)) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, '|');) f.push_back(part);
    f.resize(8);
    static const char* names[] = {"", "opcode ", "event ", "l2cap ", "sdp ", "report ", "attribute ", "hid "};
    for (size_t i = 1; i < 8; ++i) {
      std::stringstream values(f[i]);
      for (std::string v; std::getline(values, v, ',');)
        if (!v.empty()) ++seen[names[i] + v];
    }
  }
  std::string all;
  for (const auto& [key, count] : seen) all += key + "\n";
  for (const char* key :
       {"opcode 0x0c03", "opcode 0x1009", "opcode 0x0c1a", "opcode 0x0409", "event 0x04", "event 0x12", "event 0x03",
        "event 0x0e", "event 0x0f", "event 0x13", "event 0x0b", "event 0x0c", "l2cap 0x02", "l2cap 0x03",
        "l2cap 0x04", "l2cap 0x05", "l2cap 0x06", "l2cap 0x07", "sdp 0x02", "sdp 0x03", "sdp 0x04", "sdp 0x05",
        "hid 0x05", "hid 0x00", "hid 0x0a", "attribute 0x0206", "report 0x12", "report 0x15", "report 0x17", "report 0x20", "report 0x21", "report 0x22",
        "report 0x31", "report 0x33"})
    EXPECT_TRUE(seen.count(key) != 0) << key << " missing; decoded:\n" << all;
}

}  // namespace
