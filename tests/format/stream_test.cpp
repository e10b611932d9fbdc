#include "format/stream.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vrk {
namespace {

using test::TTempDir;

// Bytes that differ at every position, so a piece read from the wrong
// place shows.
std::string PatternBytes(size_t ASize) {
  std::string out(ASize, '\0');
  uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

// One step of a read pattern: a jump to an absolute position (ASeek >= 0),
// a skip, or a read of ACount bytes.
struct TStep {
  int64_t Seek = -1;
  uint64_t Skip = 0;
  size_t Count = 0;
};

struct TPattern {
  const char* Name;
  std::vector<TStep> Steps;
};

// Reads, skips and jumps of every size class around the buffering limits
// (small reads served from the buffer, reads that bypass it, reads that
// start inside it and end beyond it, reads past the end of the file).
TEST(FileStreamTest, EveryReadPatternDeliversTheFileBytes) {
  constexpr size_t kSize = 1'500'000;
  const std::string bytes = PatternBytes(kSize);
  const TTempDir dir;
  const auto path = dir.WriteFile("data.bin", bytes);

  const std::vector<TPattern> patterns = {
      {"small reads", {{-1, 0, 2}, {-1, 0, 4}, {-1, 0, 1}, {-1, 0, 300}, {-1, 0, 9000}, {-1, 0, 70'000}}},
      {"large reads", {{-1, 0, 5}, {-1, 0, 120'000}, {-1, 0, 16'384}, {-1, 0, 16'383}, {-1, 0, 400'000}}},
      {"block-like", {{-1, 0, 7}, {-1, 0, 117'000}, {-1, 0, 7}, {-1, 0, 117'000}, {-1, 0, 7}, {-1, 0, 60'000}}},
      {"skips", {{-1, 0, 3}, {-1, 100'000, 0}, {-1, 0, 10}, {-1, 20, 0}, {-1, 0, 200'000}, {-1, 5, 0}, {-1, 0, 9}}},
      {"jumps", {{900'000, 0, 0}, {-1, 0, 50'000}, {10, 0, 0}, {-1, 0, 20}, {1'499'990, 0, 0}, {-1, 0, 100}}},
      {"to the end", {{-1, 0, 1'000'000}, {-1, 0, 600'000}, {-1, 0, 10}}},
  };
  for (const TPattern& pattern : patterns) {
    SCOPED_TRACE(pattern.Name);
    auto stream = TFileStream::OpenRead(path);
    int64_t expected = 0;
    for (const TStep& step : pattern.Steps) {
      if (step.Seek >= 0) {
        stream->Seek(step.Seek);
        expected = step.Seek;
      } else if (step.Skip > 0) {
        const uint64_t skipped = stream->Skip(step.Skip);
        EXPECT_EQ(skipped, std::min<uint64_t>(step.Skip, kSize - expected));
        expected += static_cast<int64_t>(skipped);
      } else {
        std::string got(step.Count, '\0');
        const size_t n = stream->Read(got.data(), step.Count);
        const size_t available = kSize - static_cast<size_t>(expected);
        ASSERT_EQ(n, std::min(step.Count, available));
        got.resize(n);
        EXPECT_EQ(got, bytes.substr(static_cast<size_t>(expected), n)) << "at " << expected;
        expected += static_cast<int64_t>(n);
      }
      EXPECT_EQ(stream->Position(), expected);
    }
  }
}

}  // namespace
}  // namespace vrk
