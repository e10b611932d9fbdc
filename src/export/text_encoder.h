#pragma once

// Encoders that turn the UTF-8 text of a CSV row into the bytes of the file.
// Neither writes a byte-order mark.

#include <memory>
#include <string>
#include <string_view>

namespace vrk {

class TVRKTextEncoder {
 public:
  virtual ~TVRKTextEncoder() = default;
  // The bytes of AUtf8: either AUtf8 itself or the converted text, which is
  // placed in AScratch (cleared first). The view is valid while both are.
  virtual std::string_view Encode(std::string_view AUtf8, std::string& AScratch) const = 0;
  // Name shown in messages, e.g. "ISO-8859-1".
  virtual std::string_view Name() const = 0;
};

// A new ISO-8859-1 encoder; characters it cannot represent become "?".
std::unique_ptr<TVRKTextEncoder> CreateLatin1Encoder();
// The program's one UTF-8 encoder (stateless; never freed).
const TVRKTextEncoder& Utf8Encoder();

// An encoder slot with the ownership rule of the CSV exporters: it starts
// with an owned ISO-8859-1 encoder; Set with another encoder frees an owned
// one and keeps the new one without owning it.
class TVRKEncoderSlot {
 public:
  TVRKEncoderSlot();
  ~TVRKEncoderSlot();
  TVRKEncoderSlot(const TVRKEncoderSlot&) = delete;
  TVRKEncoderSlot& operator=(const TVRKEncoderSlot&) = delete;

  const TVRKTextEncoder& Get() const { return *FEncoding; }
  // AValue must outlive the slot; the caller keeps ownership.
  void Set(const TVRKTextEncoder& AValue);

 private:
  std::unique_ptr<TVRKTextEncoder> FOwned;
  const TVRKTextEncoder* FEncoding;
};

}  // namespace vrk
