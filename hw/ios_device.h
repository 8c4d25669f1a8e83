// The I/O OS's device objects: the base class every device derives from,
// the descriptor table, the factory that turns an opened path into a device,
// the result codes, the mapping of guest NAND paths onto the host NAND folder
// and the folders every start makes there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Result codes the devices answer.
inline constexpr int32_t kIosOk = 0;
inline constexpr int32_t kIosNotServed = -4;       // operation or number not served
inline constexpr int32_t kIosNoDevice = -6;        // no such device; nothing held
inline constexpr int32_t kIosInvalid = -101;       // invalid request or failed operation
inline constexpr int32_t kIosCannotOpen = -102;    // file cannot be opened
inline constexpr int32_t kIosExists = -105;        // already exists
inline constexpr int32_t kIosNotFound = -106;      // not found

// One device object behind a descriptor. Addresses are guest addresses as
// the request carries them. `holdReply` is false on entry; a device that
// keeps the request and answers it later sets it.
class IosDevice {
 public:
  virtual ~IosDevice() = default;
  virtual int32_t close() { return kIosOk; }
  virtual int32_t read(uint32_t buffer, uint32_t length);
  virtual int32_t write(uint32_t buffer, uint32_t length);
  virtual int32_t seek(int32_t offset, int32_t whence);
  virtual int32_t ioctl(uint32_t request, uint32_t number, uint32_t input, uint32_t inputLength, uint32_t output,
                        uint32_t outputLength, bool& holdReply);
  virtual int32_t ioctlv(uint32_t request, uint32_t number, uint32_t inputCount, uint32_t inOutCount,
                         uint32_t vectors, bool& holdReply);
};

// Descriptor -> device; descriptors are handed out from nextDeviceFd up and
// never reused within a run.
extern std::map<int32_t, std::unique_ptr<IosDevice>> deviceTable;
extern int32_t nextDeviceFd;

// The game's title identity: 0x00010000 and the game code "QMVT".
inline constexpr uint64_t titleIdentity = uint64_t(0x00010000) << 32 | 0x514D5654;

// The Bluetooth controller plugs in here: a maker of its device object for
// "/dev/usb/oh1/57e/305". Without one that path opens like any other
// unlisted device path.
using BtDeviceFactory = std::unique_ptr<IosDevice> (*)();
void installBtDeviceFactory(BtDeviceFactory factory);

// The device object for a path (at most 64 characters) and mode, or null
// with a negative code in result.
std::unique_ptr<IosDevice> openDevice(const std::string& path, uint32_t mode, int32_t& result);

// The host path of a guest NAND path: nandRoot followed by the guest path.
// Empty (refused) unless the path is absolute, every component is a plain
// name (not empty, ".", "..", no control bytes) and the result lies under
// the NAND folder; "/" alone names the NAND folder itself.
std::string hostPathFor(const std::string& guestPath);

// A folder every start makes or "/" itself: never deleted or renamed.
bool isStandingNandFolder(const std::string& guestPath);

// Makes the standing NAND folders and the default system files.
void ensureNandLayout();

// Guest buffers. A buffer is usable when its address is not 0 and all of
// its bytes lie in main or second memory (in any of their views).
bool guestBufferMapped(uint32_t address, uint64_t length);
// Host pointer of the buffer, or null when it is not usable.
uint8_t* guestBuffer(uint32_t address, uint64_t length);
// The zero-terminated string at address (at most maxLength bytes), read
// only as far as memory is mapped.
std::string readGuestText(uint32_t address, uint32_t maxLength);
// Writes a big-endian word when the buffer has room for it (capacity bytes).
void putGuestWord(uint32_t address, uint32_t capacity, uint32_t value);
void putGuestWord(uint32_t address, uint32_t value);

// Tests: closes every device, empties the table and starts descriptors at 1.
void clearDeviceTable();
