#pragma once

// A growable contiguous list of trivially copyable values (numbers, flags,
// GPS records, timestamps). It grows with realloc, which the C library can
// satisfy by remapping pages instead of copying them, so a recording's
// largest channel never needs room for two copies of itself while it loads
// (as a std::vector would, for an instant, on every growth).

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace vrk {

template <typename T>
class TVRKValueList {
  static_assert(std::is_trivially_copyable_v<T>, "TVRKValueList holds trivially copyable values only");

 public:
  TVRKValueList() = default;
  TVRKValueList(const TVRKValueList& ASource) { CopyFrom(ASource); }
  TVRKValueList(TVRKValueList&& ASource) noexcept
      : FData(std::exchange(ASource.FData, nullptr)),
        FCount(std::exchange(ASource.FCount, 0)),
        FCapacity(std::exchange(ASource.FCapacity, 0)) {}
  TVRKValueList& operator=(const TVRKValueList& ASource) {
    if (this != &ASource) {
      FCount = 0;
      CopyFrom(ASource);
    }
    return *this;
  }
  TVRKValueList& operator=(TVRKValueList&& ASource) noexcept {
    if (this != &ASource) {
      std::free(FData);
      FData = std::exchange(ASource.FData, nullptr);
      FCount = std::exchange(ASource.FCount, 0);
      FCapacity = std::exchange(ASource.FCapacity, 0);
    }
    return *this;
  }
  ~TVRKValueList() { std::free(FData); }

  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  size_t capacity() const { return FCapacity; }
  T* data() { return FData; }
  const T* data() const { return FData; }
  T& operator[](size_t AIndex) { return FData[AIndex]; }
  const T& operator[](size_t AIndex) const { return FData[AIndex]; }
  T* begin() { return FData; }
  T* end() { return FData + FCount; }
  const T* begin() const { return FData; }
  const T* end() const { return FData + FCount; }
  operator std::span<T>() { return {FData, FCount}; }
  operator std::span<const T>() const { return {FData, FCount}; }

  void push_back(const T& AValue) {
    if (FCount == FCapacity) Reallocate(FCapacity < 16 ? 16 : FCapacity * 2);
    FData[FCount++] = AValue;
  }
  // Appends ACount values left for the caller to fill; returns the first.
  T* AppendUninitialized(size_t ACount) {
    if (ACount > FCapacity - FCount) {
      size_t capacity = FCapacity < 16 ? 16 : FCapacity * 2;
      if (capacity - FCount < ACount) capacity = FCount + ACount;
      Reallocate(capacity);
    }
    T* first = FData + FCount;
    FCount += ACount;
    return first;
  }
  // Makes room for at least ACapacity values without changing the count.
  void reserve(size_t ACapacity) {
    if (ACapacity > FCapacity) Reallocate(ACapacity);
  }
  // Gives unused room back.
  void shrink_to_fit() {
    if (FCount < FCapacity) Reallocate(FCount);
  }
  void clear() { FCount = 0; }
  // Empties the list and keeps its memory for the next values only when
  // that is at most AMaxKeptBytes, so one huge block is not held on to.
  void ClearKeeping(size_t AMaxKeptBytes) {
    FCount = 0;
    if (FCapacity * sizeof(T) > AMaxKeptBytes) Reallocate(0);
  }

 private:
  void Reallocate(size_t ACapacity) {
    if (ACapacity == 0) {
      std::free(FData);
      FData = nullptr;
      FCapacity = 0;
      return;
    }
    if (ACapacity > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = std::realloc(FData, ACapacity * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    FData = static_cast<T*>(block);
    FCapacity = ACapacity;
  }
  void CopyFrom(const TVRKValueList& ASource) {
    reserve(ASource.FCount);
    if (ASource.FCount > 0) std::memcpy(FData, ASource.FData, ASource.FCount * sizeof(T));
    FCount = ASource.FCount;
  }

  T* FData = nullptr;
  size_t FCount = 0;
  size_t FCapacity = 0;
};

}  // namespace vrk
