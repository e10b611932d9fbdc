#pragma once

// The bounds-checked reader through which every decoder reads outside input.
// Each read checks the bytes that remain before it touches them; a read that
// does not fit returns false and leaves the position where it was. Integers
// and floats are little-endian.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace vrk {

// Loads a little-endian value of an integer or floating-point type from
// unaligned bytes. The caller guarantees sizeof(T) readable bytes.
template <typename T>
inline T LoadLittleEndian(const uint8_t* ABytes) {
  static_assert(std::is_arithmetic_v<T>);
  T value;
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    std::memcpy(&value, ABytes, sizeof(T));
  } else {
    uint8_t swapped[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) swapped[i] = ABytes[sizeof(T) - 1 - i];
    std::memcpy(&value, swapped, sizeof(T));
  }
  return value;
}

class TByteReader {
 public:
  TByteReader(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  explicit TByteReader(std::span<const uint8_t> ABytes) : FData(ABytes.data()), FSize(ABytes.size()) {}

  size_t Size() const { return FSize; }
  size_t Position() const { return FPosition; }
  size_t Remaining() const { return FSize - FPosition; }
  bool AtEnd() const { return FPosition == FSize; }
  // True when ACount more bytes can be read.
  bool CanRead(size_t ACount) const { return ACount <= FSize - FPosition; }

  // Reads one value of an arithmetic type.
  template <typename T>
  bool Read(T& AValue) {
    if (!CanRead(sizeof(T))) return false;
    AValue = LoadLittleEndian<T>(FData + FPosition);
    FPosition += sizeof(T);
    return true;
  }
  bool ReadU8(uint8_t& AValue) { return Read(AValue); }
  bool ReadU16(uint16_t& AValue) { return Read(AValue); }
  bool ReadU32(uint32_t& AValue) { return Read(AValue); }
  bool ReadI64(int64_t& AValue) { return Read(AValue); }
  bool ReadDouble(double& AValue) { return Read(AValue); }

  // Takes the next ACount bytes as a view into the input.
  bool ReadBytes(size_t ACount, std::span<const uint8_t>& ABytes) {
    if (!CanRead(ACount)) return false;
    ABytes = std::span<const uint8_t>(FData + FPosition, ACount);
    FPosition += ACount;
    return true;
  }
  // Passes over ACount bytes.
  bool Skip(size_t ACount) {
    if (!CanRead(ACount)) return false;
    FPosition += ACount;
    return true;
  }
  // Takes the rest of the input as a view.
  std::span<const uint8_t> Rest() {
    std::span<const uint8_t> rest(FData + FPosition, FSize - FPosition);
    FPosition = FSize;
    return rest;
  }
  // Pointer to the current position (valid for Remaining() bytes).
  const uint8_t* Current() const { return FData + FPosition; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPosition = 0;
};

// A byte view as text (UTF-8 or raw bytes), without copying.
inline std::string_view AsText(std::span<const uint8_t> ABytes) {
  return std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size());
}

}  // namespace vrk
