#include "export/spill_streams.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

// Streams appended to in turns come back byte for byte wherever their parts
// were kept, read in steps smaller and larger than the buffer, across the
// seams between pieces of the file and between the file and memory; the
// temporary file exists only when something had to go there and goes with
// the streams.
TEST(SpillStreams, GiveBackWhatWasAppendedWhereverItWasKept) {
  struct TCase {
    const char* Name;
    size_t Budget;
    size_t Buffer;
    size_t Step;
    bool File;
  };
  const TCase cases[] = {
      {"all in memory", size_t{1} << 20, 64, 7, false},
      {"all to the file", 0, 64, 7, true},
      {"the largest to the file", 300, 64, 13, true},
      {"steps larger than the buffer", 0, 64, 200, true},
      {"the largest to the file, one step", 300, 16, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    std::vector<std::string> expected(3);
    {
      TSpillStreams streams(dir / "out.csv", 3, c.Budget);
      for (int turn = 0; turn < 40; ++turn) {
        std::string piece;
        for (int k = 0; k < 37; ++k) piece += static_cast<char>('A' + (turn * 37 + k) % 53);
        streams.Tail(0) += piece;
        streams.Grown(0);
        expected[0] += piece;
        if (turn % 9 == 0) {
          streams.Tail(1) += std::to_string(turn);
          streams.Grown(1);
          expected[1] += std::to_string(turn);
        }
      }
      EXPECT_EQ(streams.HasFile(), c.File);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), c.File ? 1 : 0);
      EXPECT_LE(streams.HeldBytes(), c.Budget);
      for (size_t s = 0; s < expected.size(); ++s) {
        SCOPED_TRACE(s);
        TSpillStreams::TReader reader(streams, s, c.Buffer);
        std::string back;
        while (back.size() < expected[s].size()) {
          const size_t step = std::min(c.Step, expected[s].size() - back.size());
          back.append(reader.Take(step), step);
        }
        EXPECT_EQ(back, expected[s]);
        EXPECT_THROW(reader.Take(1), EInOutError);
      }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0);
  }
}

}  // namespace
}  // namespace vrk::test
