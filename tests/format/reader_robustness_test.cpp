#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "format/file.h"
#include "format/log_lines.h"
#include "support/recording_builder.h"

namespace vrk {
namespace {

using test::TLogLines;
using test::TRecordingBuilder;

constexpr int64_t kT0 = 1'700'000'000'000'000'000;

struct TOutcome {
  bool Opened = false;
  size_t Blocks = 0;
  std::vector<std::string> Warnings;
  std::string Error;  // class name of an exception, if any
};

TOutcome ReadEverything(const std::string& ABytes) {
  TLogLines log;
  TMemoryStream stream(ABytes);
  TOutcome outcome;
  {
    TVRKFile file;
    file.SetOnLog(log.Handler());
    try {
      file.OpenForRead(stream);
      outcome.Opened = true;
      TVRKDataBlock block;
      while (file.ReadNextBlock(block)) ++outcome.Blocks;
    } catch (const EVrkError& e) {
      outcome.Error = e.ClassName();
    }
  }
  outcome.Warnings = log.Warnings();
  return outcome;
}

TRecordingBuilder Sound() {
  TRecordingBuilder b(TVRKVersion::osvVRK4);
  b.AddChannel(1, "Speed", "double", 2, 1000000).AddChannel(2, "Note", "string", 4);
  b.StartBlock(1, kT0, 1000.0, {1, 2, 3}).AbsStringBlock(2, {kT0, kT0 + 1}, {"ab", "c"});
  b.InfoBlock(3, "ev").ContinuedBlock(1, {4}).AbsStringBlock(2, {kT0 + 2}, {"d"});
  return b;
}

// Cutting a sound recording anywhere gives an error while opening, or the
// whole blocks before the cut followed by a clean stop: the truncation
// warning when two or more bytes of a data block remain, no warning for a
// cut between blocks, inside an info block or after one stray byte.
TEST(ReaderSweep, CutAtEveryLength) {
  const TRecordingBuilder b = Sound();
  const std::string bytes = b.Bytes();
  const std::vector<size_t> offsets = b.BlockOffsets();
  const size_t infoBlock = 2;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const TOutcome outcome = ReadEverything(bytes.substr(0, cut));
    if (cut < b.DataStart()) {
      EXPECT_FALSE(outcome.Error.empty());
      continue;
    }
    EXPECT_TRUE(outcome.Error.empty()) << outcome.Error;
    size_t whole = 0;
    while (whole < offsets.size() && (whole + 1 < offsets.size() ? offsets[whole + 1] : bytes.size()) <= cut) ++whole;
    const bool betweenBlocks = whole == offsets.size() || offsets[whole] == cut;
    const bool quiet = betweenBlocks || whole == infoBlock || cut - offsets[whole] == 1;
    EXPECT_EQ(outcome.Blocks, whole);
    if (quiet) {
      EXPECT_TRUE(outcome.Warnings.empty());
    } else {
      EXPECT_EQ(outcome.Warnings, (std::vector<std::string>{"Truncated block at offset " +
                                                             std::to_string(offsets[whole]) + " - stopping"}));
    }
  }
}

// Every length field set to other values: the reading ends cleanly with a
// warning or the zero-length error, never with a crash or a huge allocation.
TEST(ReaderSweep, AlteredLengthFields) {
  const TRecordingBuilder b = Sound();
  const std::string bytes = b.Bytes();
  const std::vector<int> widths = {2, 4, 4, 2, 4};
  const std::vector<size_t> offsets = b.BlockOffsets();
  for (size_t i = 0; i < offsets.size(); ++i) {
    const size_t at = offsets[i] + 2;
    for (const uint64_t value : {0ull, 1ull, 2ull, 16ull, 17ull, 0xFFFFull, 0xFFFFFFFFull, 0x7FFFFFFFull}) {
      SCOPED_TRACE(std::to_string(i) + " = " + std::to_string(value));
      std::string damaged = bytes;
      damaged.replace(at, widths[i], TRecordingBuilder::LittleEndian(value, widths[i]));
      const TOutcome outcome = ReadEverything(damaged);
      EXPECT_TRUE(outcome.Opened);
      EXPECT_GE(outcome.Blocks, i);
      if (!outcome.Error.empty()) {
        EXPECT_EQ(outcome.Error, "EVRKFormatError");
      }
    }
  }
}

TEST(ReaderSweep, OversizedMetaSizeIsNotAllocated) {
  const TOutcome outcome = ReadEverything("VRK5 9000000000000000000\n{}");
  EXPECT_EQ(outcome.Error, "EReadError");
}

// Inputs the fuzzer once found interesting: each must open and read without
// anything but the program's own exceptions.
TEST(ReaderSweep, FuzzCorpusReadsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(VRK_SOURCE_DIR) / "fuzz" / "corpus" / "reader";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReadEverything(bytes);
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace vrk
