// The remote's service-discovery server and its two HID channels.
#include <algorithm>
#include <cstring>

#include "input/bt_device.h"
#include "input/remote_reports.h"
#include "runtime/log.h"

namespace {

struct RecordWriter {
  BtBytes bytes;
  void u8(uint8_t v) { bytes.insert(bytes.end(), {0x08, v}); }
  void u16(uint16_t v) { bytes.insert(bytes.end(), {0x09, uint8_t(v >> 8), uint8_t(v)}); }
  void u32(uint32_t v) {
    bytes.insert(bytes.end(), {0x0A, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  void uuid(uint16_t v) { bytes.insert(bytes.end(), {0x19, uint8_t(v >> 8), uint8_t(v)}); }
  void boolean(bool v) { bytes.insert(bytes.end(), {0x28, uint8_t(v ? 1 : 0)}); }
  void text(const BtBytes& t) {
    bytes.insert(bytes.end(), {0x25, uint8_t(t.size())});
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  void text(const char* t) { text(BtBytes(t, t + std::strlen(t))); }
  // A sequence with an 8-bit length: header now, length patched by close.
  size_t open() {
    bytes.insert(bytes.end(), {0x35, 0});
    return bytes.size();
  }
  void close(size_t start) { bytes[start - 1] = uint8_t(bytes.size() - start); }
  void attribute(uint16_t id) { u16(id); }
};

BtBytes buildReportDescriptor() {
  BtBytes d{0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,
            0x85, 0x10, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x91, 0x00};
  struct Report {
    uint8_t id, count;
  };
  static constexpr Report outputs[] = {{0x11, 1}, {0x12, 2}, {0x13, 1}, {0x14, 1},  {0x15, 1},
                                       {0x16, 21}, {0x17, 6}, {0x18, 21}, {0x19, 1}, {0x1A, 1}};
  static constexpr Report inputs[] = {{0x20, 6},  {0x21, 21}, {0x22, 4},  {0x30, 2},  {0x31, 5},
                                      {0x32, 10}, {0x33, 17}, {0x34, 21}, {0x35, 21}, {0x36, 21},
                                      {0x37, 21}, {0x3D, 21}, {0x3E, 21}, {0x3F, 21}};
  for (const Report& r : outputs) d.insert(d.end(), {0x85, r.id, 0x95, r.count, 0x09, 0x01, 0x91, 0x00});
  for (const Report& r : inputs) d.insert(d.end(), {0x85, r.id, 0x95, r.count, 0x09, 0x01, 0x81, 0x00});
  d.push_back(0xC0);
  return d;
}

BtBytes buildServiceRecord() {
  RecordWriter w;
  w.attribute(0x0000);
  w.u32(0x00010000);
  w.attribute(0x0001);
  {
    size_t s = w.open();
    w.uuid(0x1124);
    w.close(s);
  }
  w.attribute(0x0004);
  {
    size_t s = w.open();
    size_t a = w.open();
    w.uuid(0x0100);
    w.u16(0x0011);
    w.close(a);
    size_t b = w.open();
    w.uuid(0x0011);
    w.close(b);
    w.close(s);
  }
  w.attribute(0x0005);
  {
    size_t s = w.open();
    w.uuid(0x1002);
    w.close(s);
  }
  w.attribute(0x0006);
  {
    size_t s = w.open();
    w.u16(0x656E);
    w.u16(0x006A);
    w.u16(0x0100);
    w.close(s);
  }
  w.attribute(0x0009);
  {
    size_t s = w.open();
    size_t a = w.open();
    w.uuid(0x1124);
    w.u16(0x0100);
    w.close(a);
    w.close(s);
  }
  w.attribute(0x000D);
  {
    size_t s = w.open();
    size_t a = w.open();
    size_t b = w.open();
    w.uuid(0x0100);
    w.u16(0x0013);
    w.close(b);
    size_t c = w.open();
    w.uuid(0x0011);
    w.close(c);
    w.close(a);
    w.close(s);
  }
  w.attribute(0x0100);
  w.text("Morvenda ZRM-CNT-01");
  w.attribute(0x0101);
  w.text("Morvenda ZRM-CNT-01");
  w.attribute(0x0102);
  w.text("Morvenda");
  w.attribute(0x0200);
  w.u16(0x0100);
  w.attribute(0x0201);
  w.u16(0x0111);
  w.attribute(0x0202);
  w.u8(0x04);
  w.attribute(0x0203);
  w.u8(0x33);
  w.attribute(0x0204);
  w.boolean(false);
  w.attribute(0x0205);
  w.boolean(true);
  w.attribute(0x0206);
  {
    size_t s = w.open();
    size_t a = w.open();
    w.u8(0x22);
    w.text(remoteReportDescriptor());
    w.close(a);
    w.close(s);
  }
  w.attribute(0x0207);
  {
    size_t s = w.open();
    size_t a = w.open();
    w.u16(0x0409);
    w.u16(0x0100);
    w.close(a);
    w.close(s);
  }
  w.attribute(0x0208);
  w.boolean(false);
  w.attribute(0x0209);
  w.boolean(true);
  w.attribute(0x020A);
  w.boolean(true);
  w.attribute(0x020B);
  w.u16(0x0100);
  w.attribute(0x020C);
  w.u16(0x0C80);
  w.attribute(0x020D);
  w.boolean(false);
  w.attribute(0x020E);
  w.boolean(false);
  BtBytes record(3 + w.bytes.size());
  record[0] = 0x36;
  record[1] = uint8_t(w.bytes.size() >> 8);
  record[2] = uint8_t(w.bytes.size());
  std::copy(w.bytes.begin(), w.bytes.end(), record.begin() + 3);
  return record;
}

struct RecordPiece {
  uint16_t start, count;
  uint8_t continuation[3];
  uint8_t continuationLength;
};
constexpr RecordPiece kPieces[4] = {{0, 118, {0x02, 0x00, 0x76}, 3},
                                    {118, 118, {0x02, 0x00, 0xEC}, 3},
                                    {236, 118, {0x02, 0x01, 0x62}, 3},
                                    {354, 109, {0x00}, 1}};

size_t pieceForRequest(const uint8_t* p, size_t size) {
  size_t at = 11;
  if (size >= 12) {
    if (p[11] == 0x36)
      at = size >= 14 ? 14 + size_t(p[12] << 8 | p[13]) : size;
    else if (p[11] == 0x35)
      at = size >= 13 ? 13 + size_t(p[12]) : size;
  }
  if (at < size && p[at] == 2 && at + 2 < size) {
    switch (p[at + 1] << 8 | p[at + 2]) {
      case 118: return 1;
      case 236: return 2;
      case 354: return 3;
      default: break;
    }
  }
  return 0;
}

}  // namespace

const BtBytes& remoteReportDescriptor() {
  static const BtBytes descriptor = buildReportDescriptor();
  return descriptor;
}

const BtBytes& remoteServiceRecord() {
  static const BtBytes record = buildServiceRecord();
  return record;
}

void handleSdpData(const BtChannel& channel, const uint8_t* payload, size_t size) {
  if (size < 5) return;
  const uint8_t pdu = payload[0];
  BtBytes answer;
  if (pdu == 0x02) {
    answer = {0x03, payload[1], payload[2], 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  } else if (pdu == 0x04) {
    const RecordPiece& piece = kPieces[pieceForRequest(payload, size)];
    const BtBytes& record = remoteServiceRecord();
    const uint16_t parameterLength = uint16_t(2 + piece.count + piece.continuationLength);
    answer = {0x05, payload[1], payload[2], uint8_t(parameterLength >> 8), uint8_t(parameterLength),
              uint8_t(piece.count >> 8), uint8_t(piece.count)};
    answer.insert(answer.end(), record.begin() + piece.start, record.begin() + piece.start + piece.count);
    answer.insert(answer.end(), piece.continuation, piece.continuation + piece.continuationLength);
  } else {
    printLog("[bt] unhandled SDP pdu %02x\n", pdu);
    return;
  }
  queueAclPacket(channel.remoteCid, answer);
}

void handleHidControlData(const BtChannel& channel, const uint8_t* payload, size_t size) {
  if (size == 0) {
    printLog("[bt] HID control message %02x\n", 0);
    return;
  }
  if ((payload[0] >> 4) == 0x5) {
    queueAclPacket(channel.remoteCid, {0x00}, true);
    handleRemoteOutputReport(payload + 1, uint32_t(size - 1));
    return;
  }
  printLog("[bt] HID control message %02x\n", payload[0]);
}

void handleHidInterruptData(const uint8_t* payload, size_t size) {
  if (size >= 1 && payload[0] == 0xA2) handleRemoteOutputReport(payload + 1, uint32_t(size - 1));
}

void sendHidInputReport(const uint8_t* bytes, uint32_t length) {
  const BtChannel* interrupt = nullptr;
  for (const BtChannel& c : btController().channels)
    if (c.psm == 0x0013) {
      interrupt = &c;
      break;
    }
  if (interrupt == nullptr || interrupt->remoteCid == 0) return;
  BtBytes payload{0xA1};
  payload.insert(payload.end(), bytes, bytes + length);
  // Answers to the host's requests (status, read data, acknowledgements)
  // are never dropped: a read of the whole memory is longer than the queue.
  const bool answer = length >= 1 && (bytes[0] == 0x20 || bytes[0] == 0x21 || bytes[0] == 0x22);
  queueAclPacket(interrupt->remoteCid, payload, answer);
}
