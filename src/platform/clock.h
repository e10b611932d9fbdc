#pragma once

#include <cstdint>

#include "base/date_time.h"

namespace vrk {

// Milliseconds of a monotonic clock (arbitrary origin).
int64_t MonotonicMs();
// The current time as a UTC date-time (day count).
TDateTime NowUtc();
// The current time as nanoseconds since 1970-01-01 UTC.
int64_t NowUtcNs();
// The local time zone's current offset from UTC, in minutes (east positive).
int LocalUtcOffsetMinutes();

}  // namespace vrk
