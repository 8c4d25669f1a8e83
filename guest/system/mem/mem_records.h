// Records of the memory library in guest memory (big-endian), the placement
// of its globals, and the functions of the library that no guest address
// names yet (reached through virtual tables and function tables of the
// executable's data, or only from inside the library).
#pragma once

#include <cstdint>

#include "runtime/guest.h"

// The common header of every heap.
struct HeapHeader {
  static constexpr GuestField<uint32_t> magic{0};
  static constexpr GuestField<uint32_t> linkPrev{4};
  static constexpr GuestField<uint32_t> linkNext{8};
  static constexpr uint32_t children = 12;  // IntrusiveList, link offset 4
  static constexpr GuestField<uint32_t> start{24};
  static constexpr GuestField<uint32_t> end{28};
  static constexpr uint32_t mutex = 32;  // KernelMutex, 24 bytes
  static constexpr GuestField<uint32_t> options{56};
  static constexpr uint32_t kLinkOffset = 4;
};

inline constexpr uint32_t kBlockHeapMagic = 0x45585048;  // "EXPH"
inline constexpr uint32_t kFrameHeapMagic = 0x46524D48;  // "FRMH"
inline constexpr uint32_t kOptionClear = 1;
inline constexpr uint32_t kOptionLocked = 4;

// IntrusiveList head.
struct ListHead {
  static constexpr GuestField<uint32_t> first{0};
  static constexpr GuestField<uint32_t> last{4};
  static constexpr GuestField<uint16_t> count{8};
  static constexpr GuestField<uint16_t> linkOffset{10};
};

struct BlockHeap {
  static constexpr GuestField<uint32_t> freeHead{60};
  static constexpr GuestField<uint32_t> freeTail{64};
  static constexpr GuestField<uint32_t> usedHead{68};
  static constexpr GuestField<uint32_t> usedTail{72};
  static constexpr GuestField<uint16_t> groupId{76};
  static constexpr GuestField<uint16_t> allocationMode{78};
  static constexpr uint32_t kSize = 80;
};

struct BlockHeader {
  static constexpr GuestField<uint16_t> tag{0};
  static constexpr GuestField<uint16_t> attribute{2};
  static constexpr GuestField<uint32_t> size{4};
  static constexpr GuestField<uint32_t> prev{8};
  static constexpr GuestField<uint32_t> next{12};
  static constexpr uint32_t kSize = 16;
};

inline constexpr uint16_t kFreeTag = 0x4652;  // "FR"
inline constexpr uint16_t kUsedTag = 0x5544;  // "UD"

struct FrameHeap {
  static constexpr GuestField<uint32_t> head{60};
  static constexpr GuestField<uint32_t> tail{64};
  static constexpr GuestField<uint32_t> state{68};
  static constexpr uint32_t kSize = 72;
};

struct FrameHeapState {
  static constexpr GuestField<uint32_t> tag{0};
  static constexpr GuestField<uint32_t> head{4};
  static constexpr GuestField<uint32_t> tail{8};
  static constexpr GuestField<uint32_t> previous{12};
  static constexpr uint32_t kSize = 16;
};

struct Allocator {
  static constexpr GuestField<uint32_t> functions{0};
  static constexpr GuestField<uint32_t> heap{4};
  static constexpr GuestField<uint32_t> alignment{8};
  static constexpr GuestField<uint32_t> reserved{12};
};

struct HeapObject {
  static constexpr GuestField<uint32_t> vtable{0};
  static constexpr GuestField<uint32_t> owner{4};
  static constexpr GuestField<uint32_t> heap{16};
  static constexpr GuestField<uint32_t> memoryBlock{20};
  static constexpr GuestField<uint32_t> parentHeap{24};
  static constexpr GuestField<uint16_t> flags{28};
  static constexpr uint32_t heapListLink = 32;
  static constexpr uint32_t disposers = 40;  // IntrusiveList, link offset 8
  static constexpr uint32_t kSize = 52;
  // Virtual table slots.
  static constexpr uint32_t kDestructor = 8;
  static constexpr uint32_t kInitAllocator = 16;
  static constexpr uint32_t kAllocate = 20;
  static constexpr uint32_t kFree = 24;
  static constexpr uint32_t kDestroy = 28;
  static constexpr uint32_t kResizeBlock = 32;
  static constexpr uint32_t kGetAllocatableSize = 36;
};

struct HeapAllocator {
  static constexpr GuestField<uint32_t> vtable{16};
};

struct SystemRecord {
  static constexpr GuestField<uint32_t> mem1Start{4};
  static constexpr GuestField<uint32_t> mem1End{8};
  static constexpr GuestField<uint32_t> mem2Start{12};
  static constexpr GuestField<uint32_t> mem2End{16};
  static constexpr GuestField<uint32_t> memorySize{20};
  static constexpr GuestField<uint32_t> mem1Heap{24};
  static constexpr GuestField<uint32_t> mem2Heap{28};
  static constexpr GuestField<uint32_t> mem2TopHeap{32};
  static constexpr GuestField<uint32_t> defaultHeap{36};
  static constexpr GuestField<uint32_t> memoryBase{44};
  static constexpr GuestField<uint32_t> arenaStart{48};
  static constexpr GuestField<uint32_t> defaultHeapSize{52};
};

struct ThreadObject {
  static constexpr GuestField<uint32_t> vtable{0};
  static constexpr GuestField<uint32_t> heap{4};
  static constexpr GuestField<uint32_t> thread{8};
  static constexpr uint32_t queue = 12;  // MessageQueue, 32 bytes
  static constexpr GuestField<uint32_t> messages{44};
  static constexpr GuestField<uint32_t> capacity{48};
  static constexpr GuestField<uint32_t> stack{52};
  static constexpr GuestField<uint32_t> stackSize{56};
  static constexpr uint32_t threadLink = 60;
  static constexpr uint32_t kSize = 68;
  static constexpr uint32_t kDestructor = 8;
  static constexpr uint32_t kRun = 12;
  static constexpr uint32_t kSwitchedIn = 16;
  static constexpr uint32_t kSwitchedOut = 20;
};

// KernelThread stack bounds.
inline constexpr uint32_t kThreadStackBase = 0x304;  // highest address
inline constexpr uint32_t kThreadStackEnd = 0x308;   // lowest address

// Data and globals of the executable.
inline constexpr uint32_t kBlockAllocatorTable = 0x80458678;  // r2 - 26760
inline constexpr uint32_t kHeapObjectVtable = 0x80347fb8;
inline constexpr uint32_t kHeapAllocatorVtable = 0x80347fe8;
inline constexpr uint32_t kThreadObjectVtable = 0x80348000;
inline constexpr uint32_t kThreadModuleFile = 0x80329368;
inline constexpr uint32_t kHeapList = 0x803b9998;          // IntrusiveList
inline constexpr uint32_t kHeapListMutex = 0x803b99a8;     // KernelMutex
inline constexpr uint32_t kThreadObjectList = 0x803b99c0;  // IntrusiveList
inline constexpr uint32_t kCurrentHeap = 0x80456030;       // small data
inline constexpr uint32_t kHeapSystemReady = 0x80456034;   // small data, u32

// Globals and tables whose place in the executable is not known:
// kept in the host data area of guest memory (the scratch area would not do:
// the guest's locked-cache set-up clears all of it). The library writes the
// three tables itself before it hands out an object or allocator that
// refers to them.
inline constexpr uint32_t kRootHeapList = kHostDataArea + 0x000;           // IntrusiveList
inline constexpr uint32_t kHeapTreeMutex = kHostDataArea + 0x010;          // KernelMutex
inline constexpr uint32_t kHeapTreeReady = kHostDataArea + 0x028;          // u32
inline constexpr uint32_t kFrameAllocatorTable = kHostDataArea + 0x030;    // 2 slots
inline constexpr uint32_t kBlockHeapObjectVtable = kHostDataArea + 0x040;  // 12 slots
inline constexpr uint32_t kFrameHeapObjectVtable = kHostDataArea + 0x080;  // 12 slots

// Slots of the two heap objects' tables beyond those of HeapObject.
inline constexpr uint32_t kTrimToFitSlot = 40;
inline constexpr uint32_t kGetHeapKindSlot = 44;

// Guest addresses of the library's functions that are reached through
// function tables and whose own address in the executable is not known
// (the library's host-callback block).
inline constexpr uint32_t kBlockAllocatorAllocCallback = 0x817F0600;
inline constexpr uint32_t kBlockAllocatorFreeCallback = 0x817F0604;
inline constexpr uint32_t kFrameAllocatorAllocCallback = 0x817F0608;
inline constexpr uint32_t kFrameAllocatorFreeCallback = 0x817F060C;
inline constexpr uint32_t kHeapAllocatorAllocCallback = 0x817F0610;
inline constexpr uint32_t kHeapAllocatorFreeCallback = 0x817F0614;
inline constexpr uint32_t kBlockInitAllocatorCallback = 0x817F0618;
inline constexpr uint32_t kFrameInitAllocatorCallback = 0x817F061C;
inline constexpr uint32_t kBlockAllocateCallback = 0x817F0620;
inline constexpr uint32_t kFrameAllocateCallback = 0x817F0624;
inline constexpr uint32_t kBlockFreeCallback = 0x817F0628;
inline constexpr uint32_t kFrameFreeCallback = 0x817F062C;
inline constexpr uint32_t kBlockResizeBlockCallback = 0x817F0630;
inline constexpr uint32_t kFrameResizeBlockCallback = 0x817F0634;
inline constexpr uint32_t kBlockGetAllocatableSizeCallback = 0x817F0638;
inline constexpr uint32_t kFrameGetAllocatableSizeCallback = 0x817F063C;
inline constexpr uint32_t kBlockTrimToFitCallback = 0x817F0640;
inline constexpr uint32_t kFrameTrimToFitCallback = 0x817F0644;
inline constexpr uint32_t kBlockGetHeapKindCallback = 0x817F0648;
inline constexpr uint32_t kFrameGetHeapKindCallback = 0x817F064C;
inline constexpr uint32_t kThreadObjectRunCallback = 0x817F0650;

// Functions with no guest address of the executable's: reached through the
// callback block above, or only from inside the library, or not called by
// the program at all.
void blockHeapResize(GuestCpuContext& ctx);
void blockHeapTrimTail(GuestCpuContext& ctx);
void frameHeapResizeLast(GuestCpuContext& ctx);
void frameHeapTrimTail(GuestCpuContext& ctx);
void blockAllocatorAlloc(GuestCpuContext& ctx);
void blockAllocatorFree(GuestCpuContext& ctx);
void frameAllocatorAlloc(GuestCpuContext& ctx);
void frameAllocatorFree(GuestCpuContext& ctx);
void parentHeapOf(GuestCpuContext& ctx);
void heapAllocatorAlloc(GuestCpuContext& ctx);
void heapAllocatorFree(GuestCpuContext& ctx);
void createFrameHeapAt(GuestCpuContext& ctx);
void blockHeapObjectInitAllocator(GuestCpuContext& ctx);
void frameHeapObjectInitAllocator(GuestCpuContext& ctx);
void blockHeapObjectAllocate(GuestCpuContext& ctx);
void frameHeapObjectAllocate(GuestCpuContext& ctx);
void blockHeapObjectFree(GuestCpuContext& ctx);
void frameHeapObjectFree(GuestCpuContext& ctx);
void blockHeapObjectResizeBlock(GuestCpuContext& ctx);
void frameHeapObjectResizeBlock(GuestCpuContext& ctx);
void blockHeapObjectGetAllocatableSize(GuestCpuContext& ctx);
void frameHeapObjectGetAllocatableSize(GuestCpuContext& ctx);
void blockHeapObjectTrimToFit(GuestCpuContext& ctx);
void frameHeapObjectTrimToFit(GuestCpuContext& ctx);
void blockHeapObjectGetHeapKind(GuestCpuContext& ctx);
void frameHeapObjectGetHeapKind(GuestCpuContext& ctx);
void threadObjectRun(GuestCpuContext& ctx);
void memoryStartUp(GuestCpuContext& ctx);

// Guest functions of the library that other files of it call.
void constructHeapObject(GuestCpuContext& ctx);
void destroyHeapObject(GuestCpuContext& ctx);
void blockHeapObjectDestroy(GuestCpuContext& ctx);
void frameHeapObjectDestroy(GuestCpuContext& ctx);
void threadSwitchHook(GuestCpuContext& ctx);
void initHeapHeader(GuestCpuContext& ctx);
void removeHeapHeader(GuestCpuContext& ctx);
void findContainingHeap(GuestCpuContext& ctx);
uint32_t findHeapInList(uint32_t list, uint32_t address);
void blockHeapCreate(GuestCpuContext& ctx);
void blockHeapDestroy(GuestCpuContext& ctx);
void blockHeapAlloc(GuestCpuContext& ctx);
void blockHeapFree(GuestCpuContext& ctx);
void blockHeapAllocatableSize(GuestCpuContext& ctx);
void frameHeapCreate(GuestCpuContext& ctx);
void frameHeapDestroy(GuestCpuContext& ctx);
void frameHeapAlloc(GuestCpuContext& ctx);
void frameHeapAllocatableSize(GuestCpuContext& ctx);
void initBlockHeapAllocator(GuestCpuContext& ctx);
void allocatorAlloc(GuestCpuContext& ctx);
void allocatorFree(GuestCpuContext& ctx);
void initHeapSystem(GuestCpuContext& ctx);
void destroyDisposers(GuestCpuContext& ctx);
void findHeapObject(GuestCpuContext& ctx);
void heapAlloc(GuestCpuContext& ctx);
void heapFree(GuestCpuContext& ctx);
void heapFreeFrom(GuestCpuContext& ctx);
void setCurrentHeap(GuestCpuContext& ctx);
void createBlockHeapAt(GuestCpuContext& ctx);
void createBlockHeap(GuestCpuContext& ctx);
void warnf(GuestCpuContext& ctx);
void panicf(GuestCpuContext& ctx);

// Heap-library helpers shared by the library's files.
namespace mem_detail {
// Locks / unlocks the heap's own mutex when it was created with option 4.
void lockHeap(GuestCpuContext& ctx, uint32_t heap, uint32_t site);
void unlockHeap(GuestCpuContext& ctx, uint32_t heap, uint32_t site);
// Clears [start, start + count) through the runtime library's fill.
void clearRange(GuestCpuContext& ctx, uint32_t start, uint32_t count, uint32_t site);
// A failed assertion: panicf with the file name and the message format
// written into a frame of this helper. Does not return unless panicf does.
void failAssertion(GuestCpuContext& ctx, uint32_t site, const char* file, uint32_t line,
                   const char* format, uint32_t arg0 = 0, uint32_t arg1 = 0);
}  // namespace mem_detail
