#pragma once

// Sleeping until an atomic value changes, and waking the sleepers. The
// standard library's std::atomic::wait is not reliable on every platform's
// library (wake-ups can be lost), so the program waits through these.

#include <atomic>
#include <cstdint>

namespace vrk {

// Returns once AValue no longer holds AOld (at once when it already does
// not); reads with acquire order.
void WaitWhileEqual(const std::atomic<uint8_t>& AValue, uint8_t AOld);
void WaitWhileEqual(const std::atomic<uint32_t>& AValue, uint32_t AOld);

// Wakes every thread sleeping in WaitWhileEqual on AValue. Call it after
// changing the value.
void WakeAllWaiters(std::atomic<uint8_t>& AValue);
void WakeAllWaiters(std::atomic<uint32_t>& AValue);

}  // namespace vrk
