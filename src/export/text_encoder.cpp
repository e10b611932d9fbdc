#include "export/text_encoder.h"

#include "base/text_encoding.h"

namespace vrk {

namespace {

class TLatin1Encoder final : public TVRKTextEncoder {
 public:
  std::string_view Encode(std::string_view AUtf8, std::string& AScratch) const override {
    // Most rows are pure ASCII, which is the same in both encodings.
    bool ascii = true;
    for (const char c : AUtf8) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) return AUtf8;
    AScratch.clear();
    AppendUtf8AsLatin1(AScratch, AUtf8);
    return AScratch;
  }
  std::string_view Name() const override { return "ISO-8859-1"; }
};

class TUtf8Encoder final : public TVRKTextEncoder {
 public:
  std::string_view Encode(std::string_view AUtf8, std::string&) const override { return AUtf8; }
  std::string_view Name() const override { return "UTF-8"; }
};

}  // namespace

std::unique_ptr<TVRKTextEncoder> CreateLatin1Encoder() { return std::make_unique<TLatin1Encoder>(); }

const TVRKTextEncoder& Utf8Encoder() {
  static const TUtf8Encoder kEncoder;
  return kEncoder;
}

TVRKEncoderSlot::TVRKEncoderSlot() : FOwned(CreateLatin1Encoder()), FEncoding(FOwned.get()) {}

TVRKEncoderSlot::~TVRKEncoderSlot() = default;

void TVRKEncoderSlot::Set(const TVRKTextEncoder& AValue) {
  if (&AValue == FEncoding) return;
  FOwned.reset();
  FEncoding = &AValue;
}

}  // namespace vrk
