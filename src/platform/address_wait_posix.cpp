#include "platform/address_wait.h"

namespace vrk {

// The standard library waits on a futex here, which is what a hand-written
// version would do.

void WaitWhileEqual(const std::atomic<uint8_t>& AValue, uint8_t AOld) {
  while (AValue.load(std::memory_order_acquire) == AOld) AValue.wait(AOld, std::memory_order_acquire);
}

void WaitWhileEqual(const std::atomic<uint32_t>& AValue, uint32_t AOld) {
  while (AValue.load(std::memory_order_acquire) == AOld) AValue.wait(AOld, std::memory_order_acquire);
}

void WakeAllWaiters(std::atomic<uint8_t>& AValue) { AValue.notify_all(); }

void WakeAllWaiters(std::atomic<uint32_t>& AValue) { AValue.notify_all(); }

}  // namespace vrk
