/*
 * Runs small texts through the byte shuffle, then drives TChunkPipeline as a caller would. Buffers
 * go in through Submit, each with a callback that later gets the stored bytes, and Finish must run
 * before the callbacks are counted. The stored bytes are inflated with zlib and compared with a
 * shuffled or plain copy of the input. A shared counter shows both the order of delivery and where
 * it stopped.
 */
#include "export/chunk_pipeline.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace vrk::test {
namespace {

std::vector<uint8_t> Bytes(const std::string& AText) { return {AText.begin(), AText.end()}; }

// ASize must be the exact inflated size: a longer stream makes uncompress fail, and a shorter one
// fails the size check. EXPECT is used because the ASSERT macros need a void function.
std::vector<uint8_t> Inflated(std::span<const uint8_t> AStream, size_t ASize) {
  std::vector<uint8_t> out(ASize);
  uLongf size = ASize;
  EXPECT_EQ(uncompress(out.data(), &size, AStream.data(), AStream.size()), Z_OK);
  EXPECT_EQ(size, ASize);
  return out;
}

TEST(ShuffleBytes, GathersEachBytePositionOfTheElements) {
  struct TCase {
    std::string In;
    size_t ElementSize;
    std::string Out;
  };
  const TCase cases[] = {
      {"abcdef", 1, "abcdef"},       // one-byte elements stay
      {"abc", 3, "abc"},             // a single element stays
      {"abcABC123", 3, "aA1bB2cC3"}, // three elements of three bytes
      {"abABcdC", 2, "aAcbBdC"},     // the byte after the last element stays last
      {"", 4, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.In);
    std::vector<uint8_t> out(c.In.size());
    ShuffleBytes(Bytes(c.In).data(), c.In.size(), c.ElementSize, out.data());
    EXPECT_EQ(std::string(out.begin(), out.end()), c.Out);
  }
}

// Many chunks of different sizes and element sizes, filtered by a few
// workers or by the caller alone: each comes back in submission order, and
// inflates to its shuffled image.
TEST(ChunkPipeline, DeliversFilteredChunksInSubmissionOrder) {
  struct TCase {
    unsigned Threads;
    bool Shuffle;
  };
  for (const TCase c : {TCase{3, true}, TCase{0, true}, TCase{2, false}}) {
    SCOPED_TRACE(testing::Message() << c.Threads << " threads, shuffle " << c.Shuffle);
    std::vector<std::vector<uint8_t>> images;
    std::vector<size_t> sizes;
    size_t delivered = 0;
    TChunkPipeline pipeline(6, c.Shuffle, c.Threads);
    for (size_t n = 0; n < 120; ++n) {
      const size_t elementSize = 8 + n % 3 * 8;
      std::vector<uint8_t> image = pipeline.TakeBuffer();
      // Sizes jump between chunks: n = 13 gives 482 elements of 16 bytes, n = 14 gives 19 elements
      // of 24.
      image.resize(elementSize * (1 + n * 37 % 500));
      for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i / elementSize) * (n + 1) + i % 5);
      // Copied before the move below, since the callback compares with images[n].
      images.push_back(image);
      sizes.push_back(elementSize);
      pipeline.Submit(std::move(image), elementSize, [&, n](std::span<const uint8_t> AStored) {
        // A chunk out of turn leaves the callback uncounted, so the final count of 120 fails too.
        ASSERT_EQ(delivered, n);
        std::vector<uint8_t> expected(images[n].size());
        if (c.Shuffle) {
          ShuffleBytes(images[n].data(), images[n].size(), sizes[n], expected.data());
        } else {
          expected = images[n];
        }
        EXPECT_EQ(Inflated(AStored, expected.size()), expected);
        ++delivered;
      });
    }
    pipeline.Finish();
    EXPECT_EQ(delivered, 120u);
  }
}

TEST(ChunkPipeline, AFailingDeliveryReachesTheCallerAndLeavesTheRestBehind) {
  TChunkPipeline pipeline(1, true, 2);
  int delivered = 0;
  // Covers Submit and Finish together, as the exception may come out of either.
  const auto submitAll = [&] {
    for (int n = 0; n < 40; ++n) {
      pipeline.Submit(std::vector<uint8_t>(4096, static_cast<uint8_t>(n)), 8, [&delivered, n](std::span<const uint8_t>) {
        if (n == 2) throw std::runtime_error("disk full");
        ++delivered;
      });
    }
    pipeline.Finish();
  };
  EXPECT_THROW(submitAll(), std::runtime_error);
  EXPECT_EQ(delivered, 2);
}

}  // namespace
}  // namespace vrk::test
