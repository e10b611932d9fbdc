#pragma once

// Date-times are double-precision day counts since 1899-12-30 00:00:00
// (1970-01-01 is day 25569); timestamps are signed 64-bit nanoseconds since
// 1970-01-01 00:00:00 UTC. A value of 0 stands for "no timestamp" in the
// conversions between the two.

#include <cstdint>

namespace vrk {

using TDateTime = double;

constexpr double kUnixEpochDays = 25569.0;
constexpr double kNsPerDay = 8.64e13;
constexpr int64_t kMsPerDay = 86400000;

// Calendar fields of a date-time.
struct TDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// 0 when ANs is 0, otherwise 25569 + ANs / 8.64e13.
TDateTime NsToDateTime(int64_t ANs);
// 0 when ADateTime is 0, otherwise (ADateTime - 25569) * 8.64e13 rounded to
// the nearest integer, halves to even.
int64_t DateTimeToNs(TDateTime ADateTime);

// True when the fields form a valid proleptic Gregorian date and time.
bool IsValidDateTimeParts(const TDateTimeParts& AParts);
// Day count of the fields (which must be valid).
TDateTime EncodeDateTime(const TDateTimeParts& AParts);
// Fields of a day count, rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime ADateTime);

// Days from 1970-01-01 to the given civil date (negative before it).
int64_t DaysFromCivil(int AYear, int AMonth, int ADay);

}  // namespace vrk
