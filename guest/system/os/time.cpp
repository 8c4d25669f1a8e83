// The time base, system time (time base plus the bias word pair written at
// start-up) and calendar time counted from 1 January 2000, 00:00:00.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kTbl = 268;
constexpr uint32_t kTbu = 269;
constexpr int32_t kDaysBeforeYear2000 = 730485;  // from 1 January of year 0
constexpr uint32_t kMonthStartsCommon = 0x8034D110;  // 12 words, the executable's data
constexpr uint32_t kMonthStartsLeap = 0x8034D140;

struct CalendarTime {
  static constexpr GuestField<int32_t> seconds{0};
  static constexpr GuestField<int32_t> minutes{4};
  static constexpr GuestField<int32_t> hours{8};
  static constexpr GuestField<int32_t> dayOfMonth{12};
  static constexpr GuestField<int32_t> month{16};
  static constexpr GuestField<int32_t> year{20};
  static constexpr GuestField<int32_t> dayOfWeek{24};
  static constexpr GuestField<int32_t> dayOfYear{28};
  static constexpr GuestField<int32_t> milliseconds{32};
  static constexpr GuestField<int32_t> microseconds{36};
};

void setResult64(GuestCpuContext& ctx, uint64_t value) {
  ctx.r[3] = uint32_t(value >> 32);
  ctx.r[4] = uint32_t(value);
}

// value + the system-time bias, with the bias read under disabled interrupts.
uint64_t addBias(GuestCpuContext& ctx, uint64_t value, uint32_t site) {
  const uint32_t enabled = guestCall(ctx, disableInterrupts, site);
  const uint64_t bias = uint64_t(memRead32(kSystemTimeBias)) << 32 | memRead32(kSystemTimeBias + 4);
  guestCall(ctx, restoreInterrupts, site, enabled);
  return value + bias;
}

// The first day of a year (day 0 is 1 January of year 0, a leap year).
int32_t yearStart(int32_t year) {
  if (year <= 0) return 365 * year;
  return 365 * year + (year + 3) / 4 - (year - 1) / 100 + (year - 1) / 400;
}

bool isLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

// () -> the 64-bit time base, both upper reads agreeing.
GUEST_FUNCTION(0x800f52dc, readTimeBase64) {
  uint32_t upper;
  uint32_t lower;
  for (;;) {
    upper = readTimeBase(ctx, kTbu);
    lower = readTimeBase(ctx, kTbl);
    if (readTimeBase(ctx, kTbu) == upper) break;
    pollPoint(ctx, 0x800f52dc);
  }
  ctx.r[3] = upper;
  ctx.r[4] = lower;
}

GUEST_FUNCTION(0x800f52f4, readTimeBaseLow) { ctx.r[3] = readTimeBase(ctx, kTbl); }

// () -> time base + bias.
GUEST_FUNCTION(0x800f52fc, readSystemTime) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f5314);
  const uint64_t timeBase = guestCall64(ctx, readTimeBase64, 0x800f531c);
  const uint64_t bias = uint64_t(memRead32(kSystemTimeBias)) << 32 | memRead32(kSystemTimeBias + 4);
  guestCall(ctx, restoreInterrupts, 0x800f5340, enabled);
  setResult64(ctx, timeBase + bias);
  frame.leave(ctx);
}

// (time base value) -> that value + bias.
GUEST_FUNCTION(0x800f5360, timeBaseToSystemTime) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint64_t value = uint64_t(ctx.r[3]) << 32 | ctx.r[4];
  setResult64(ctx, addBias(ctx, value, 0x800f5380));
  frame.leave(ctx);
}

// (day number, CalendarTime): day of week, year, day of year, month and day
// of month.
GUEST_FUNCTION(0x800f53b8, daysToDate) {
  const int32_t day = int32_t(ctx.r[3]);
  const uint32_t out = ctx.r[4];
  CalendarTime::dayOfWeek.set(out, (day + 6) % 7);
  int32_t year = day / 365;
  while (day < yearStart(year)) --year;
  const int32_t dayOfYear = day - yearStart(year);
  CalendarTime::year.set(out, year);
  CalendarTime::dayOfYear.set(out, dayOfYear);
  const uint32_t table = isLeapYear(year) ? kMonthStartsLeap : kMonthStartsCommon;
  int32_t month = 11;
  while (month > 0 && dayOfYear < int32_t(read32(table + 4 * uint32_t(month)))) --month;
  CalendarTime::month.set(out, month);
  CalendarTime::dayOfMonth.set(out, dayOfYear - int32_t(read32(table + 4 * uint32_t(month))) + 1);
}

// (signed ticks since 2000 as upper, lower; CalendarTime): all ten fields.
GUEST_FUNCTION(0x800f5528, ticksToCalendarTime) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int64_t ticks = int64_t(uint64_t(ctx.r[3]) << 32 | ctx.r[4]);
  const uint32_t out = ctx.r[5];
  const uint32_t ticksPerSecond = memRead32(kBusClock) / 4;
  const int64_t perSecond = ticksPerSecond;
  int64_t within = ticks % perSecond;
  if (within < 0) within += perSecond;
  CalendarTime::microseconds.set(out, int32_t(within * 8 / int64_t(ticksPerSecond / 125000) % 1000));
  CalendarTime::milliseconds.set(out, int32_t(within / int64_t(ticksPerSecond / 1000) % 1000));
  const int64_t seconds = int64_t(uint64_t(ticks) - uint64_t(within)) / perSecond;
  int32_t day = int32_t(uint32_t(seconds / 86400) + uint32_t(kDaysBeforeYear2000));
  int32_t secondOfDay = int32_t(seconds % 86400);
  if (secondOfDay < 0) {
    day -= 1;
    secondOfDay += 86400;
  }
  guestCall(ctx, daysToDate, 0x800f5630, day, out);
  const int32_t minutesOfDay = secondOfDay / 60;
  const int32_t hours = minutesOfDay / 60;
  CalendarTime::hours.set(out, hours);
  CalendarTime::minutes.set(out, minutesOfDay - hours * 60);
  CalendarTime::seconds.set(out, secondOfDay - minutesOfDay * 60);
  frame.leave(ctx);
}
