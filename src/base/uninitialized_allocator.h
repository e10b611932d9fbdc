#pragma once

// An allocator whose containers leave new elements of trivial types
// uninitialised on resize, for buffers that are filled right after they grow
// (a read target, for instance), so the bytes are not zeroed first.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vrk {

template <typename T>
class TUninitializedAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  TUninitializedAllocator() noexcept = default;
  template <typename U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}

  // Default construction leaves trivial values as they are.
  template <typename U>
  void construct(U* APlace) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(APlace)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* APlace, TArgs&&... AArgs) {
    ::new (static_cast<void*>(APlace)) U(std::forward<TArgs>(AArgs)...);
  }
};

// Bytes that grow without being zeroed.
using TByteBuffer = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;

}  // namespace vrk
