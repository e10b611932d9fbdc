#include "format/vrkz_stream.h"

#include <algorithm>

#include <fmt/format.h>
#include <zlib.h>

#include "format/types.h"

namespace vrk {
namespace {

constexpr size_t kInputPiece = size_t{64} << 10;
// Window size 2^15, plus 32: accept a gzip or a zlib header.
constexpr int kWindowBits = 15 + 32;

}  // namespace

struct TVrkzStream::TInflater {
  z_stream Stream{};
  TInflater() {
    if (inflateInit2(&Stream, kWindowBits) != Z_OK) throw EVRKException("Cannot start decompression");
  }
  ~TInflater() { inflateEnd(&Stream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
};

TVrkzStream::TVrkzStream(TByteStream& ASource)
    : FSource(ASource), FSourceStart(ASource.Position()), FInflater(std::make_unique<TInflater>()) {
  FInput.resize(kInputPiece);
}

TVrkzStream::~TVrkzStream() = default;

size_t TVrkzStream::Read(void* ABuffer, size_t ACount) {
  if (FEnded || ACount == 0) return 0;
  z_stream& zs = FInflater->Stream;
  auto* out = static_cast<Bytef*>(ABuffer);
  size_t done = 0;
  while (done < ACount && !FEnded) {
    if (zs.avail_in == 0 && !FSourceDone) {
      const size_t got = FSource.Read(FInput.data(), FInput.size());
      FSourceDone = got == 0;
      zs.next_in = FInput.data();
      zs.avail_in = static_cast<uInt>(got);
    }
    const size_t want = std::min<size_t>(ACount - done, 1u << 30);
    zs.next_out = out + done;
    zs.avail_out = static_cast<uInt>(want);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = want - zs.avail_out;
    done += produced;
    if (rc == Z_STREAM_END) {
      FEnded = true;
    } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      throw EVRKFormatError(fmt::format("VRKZ decompression failed: {}", zs.msg ? zs.msg : zError(rc)));
    } else if (produced == 0 && zs.avail_in == 0 && FSourceDone) {
      break;  // the compressed data ends early: a short read
    }
  }
  FPosition += static_cast<int64_t>(done);
  return done;
}

void TVrkzStream::Write(const void*, size_t) { throw EInOutError("A decompressing stream cannot be written"); }

void TVrkzStream::Restart() {
  inflateReset(&FInflater->Stream);
  FInflater->Stream.avail_in = 0;
  FSource.Seek(FSourceStart);
  FPosition = 0;
  FEnded = false;
  FSourceDone = false;
}

void TVrkzStream::Seek(int64_t APosition) {
  if (APosition < 0) throw EInOutError("Cannot seek before the start of a decompressing stream");
  if (APosition < FPosition) Restart();
  const uint64_t want = static_cast<uint64_t>(APosition - FPosition);
  if (Skip(want) != want) throw EInOutError("Cannot seek past the end of a decompressing stream");
}

uint64_t TVrkzStream::Skip(uint64_t ACount) {
  uint8_t scratch[16384];
  uint64_t done = 0;
  while (done < ACount) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(ACount - done, sizeof scratch));
    const size_t n = Read(scratch, want);
    done += n;
    if (n < want) break;
  }
  return done;
}

}  // namespace vrk
