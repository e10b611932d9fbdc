#include "base/date_time.h"

#include <cmath>

namespace vrk {
namespace {

bool IsLeapYear(int AYear) { return (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0; }

int DaysInMonth(int AYear, int AMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

// Inverse of DaysFromCivil.
void CivilFromDays(int64_t ADays, int& AYear, int& AMonth, int& ADay) {
  ADays += 719468;
  const int64_t era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
  const int64_t doe = ADays - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  ADay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  AMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  AYear = static_cast<int>(yoe + era * 400 + (AMonth <= 2 ? 1 : 0));
}

}  // namespace

TDateTime NsToDateTime(int64_t ANs) {
  if (ANs == 0) return 0;
  return kUnixEpochDays + static_cast<double>(ANs) / kNsPerDay;
}

int64_t DateTimeToNs(TDateTime ADateTime) {
  if (ADateTime == 0) return 0;
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<int64_t>(std::nearbyint((ADateTime - kUnixEpochDays) * kNsPerDay));
}

int64_t DaysFromCivil(int AYear, int AMonth, int ADay) {
  const int64_t y = AYear - (AMonth <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsValidDateTimeParts(const TDateTimeParts& AParts) {
  if (AParts.Year < 1 || AParts.Year > 9999 || AParts.Month < 1 || AParts.Month > 12) return false;
  if (AParts.Day < 1 || AParts.Day > DaysInMonth(AParts.Year, AParts.Month)) return false;
  return AParts.Hour >= 0 && AParts.Hour < 24 && AParts.Minute >= 0 && AParts.Minute < 60 &&
         AParts.Second >= 0 && AParts.Second < 60 && AParts.Millisecond >= 0 &&
         AParts.Millisecond < 1000;
}

TDateTime EncodeDateTime(const TDateTimeParts& AParts) {
  const double days =
      static_cast<double>(DaysFromCivil(AParts.Year, AParts.Month, AParts.Day)) + kUnixEpochDays;
  const int64_t ms = ((AParts.Hour * 60LL + AParts.Minute) * 60 + AParts.Second) * 1000 +
                     AParts.Millisecond;
  // Day counts before the origin carry the time of day as a positive fraction.
  const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  return days >= 0 ? days + fraction : days - fraction;
}

TDateTimeParts DecodeDateTime(TDateTime ADateTime) {
  // Whole milliseconds since the origin, with the time of day as a positive
  // fraction also for negative day counts.
  double whole = std::trunc(ADateTime);
  double fraction = std::fabs(ADateTime - whole);
  int64_t msOfDay = static_cast<int64_t>(std::llround(fraction * static_cast<double>(kMsPerDay)));
  int64_t day = static_cast<int64_t>(whole);
  if (msOfDay >= kMsPerDay) {
    msOfDay -= kMsPerDay;
    day += ADateTime >= 0 ? 1 : -1;
  }
  TDateTimeParts parts;
  CivilFromDays(day - static_cast<int64_t>(kUnixEpochDays), parts.Year, parts.Month, parts.Day);
  parts.Hour = static_cast<int>(msOfDay / 3600000);
  parts.Minute = static_cast<int>(msOfDay / 60000 % 60);
  parts.Second = static_cast<int>(msOfDay / 1000 % 60);
  parts.Millisecond = static_cast<int>(msOfDay % 1000);
  return parts;
}

}  // namespace vrk
