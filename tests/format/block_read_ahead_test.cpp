#include "format/block_read_ahead.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "format/stream.h"
#include "support/recording_builder.h"
#include "support/temp_dir.h"

namespace vrk {
namespace {

using test::TBlockOptions;
using test::TRecordingBuilder;
using test::TTempDir;

constexpr int64_t kT0 = 1'700'000'000'000'000'000;

// What a reader of the blocks observes, in order: log lines, blocks (with
// a digest of their payload) and the error that ended the reading.
using TEvents = std::vector<std::string>;

std::string Describe(const TVRKDataBlock& ABlock) {
  uint64_t digest = 1469598103934665603u;
  for (const uint8_t byte : ABlock.RawPayload) digest = (digest ^ byte) * 1099511628211u;
  return fmt::format("block ch={} type={} n={} at={} size={} digest={:x}", ABlock.ChannelIndex,
                     static_cast<int>(ABlock.BlockType), ABlock.SampleCount, ABlock.Offset, ABlock.PayloadSize,
                     digest);
}

// Opens APath with debug messages on and records its events; AReadAll runs
// the reading loop (one block after the other, or read ahead).
TEvents Observe(const std::filesystem::path& APath,
                const std::function<void(TVRKFile&, TEvents&)>& AReadAll) {
  TEvents events;
  auto stream = TFileStream::OpenRead(APath);
  TVRKFile file;
  file.SetDebugEnabled(true);
  file.SetOnLog([&events](TVRKLogLevel ALevel, const std::string& AText) {
    events.push_back(fmt::format("log {} {}", static_cast<int>(ALevel), AText));
  });
  file.OpenForRead(*stream);
  try {
    AReadAll(file, events);
  } catch (const EVrkError& e) {
    events.push_back(fmt::format("error {}: {}", e.ClassName(), e.Message()));
  }
  return events;
}

TEvents OneByOne(const std::filesystem::path& APath) {
  return Observe(APath, [](TVRKFile& AFile, TEvents& AEvents) {
    TVRKDataBlock block;
    while (AFile.ReadNextBlock(block)) AEvents.push_back(Describe(block));
    AEvents.push_back("end");
  });
}

TEvents ReadAhead(const std::filesystem::path& APath) {
  return Observe(APath, [](TVRKFile& AFile, TEvents& AEvents) {
    TBlockReadAhead blocks(AFile);
    while (const TVRKDataBlock* block = blocks.Next()) AEvents.push_back(Describe(*block));
    AEvents.push_back("end");
  });
}

// Many small blocks (batches close by count), payloads of several hundred
// kilobytes (batches close by size) and the timestamped layouts in between.
TRecordingBuilder MixedBlocks() {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "double", 4, 1'000'000).AddChannel(2, "Note", "string", 4).AddChannel(3, "Gear", "int32");
  b.StartBlock(1, kT0, 1000.0, {1.0, 2.0});
  for (int i = 0; i < 2500; ++i) {
    b.ContinuedBlock(1, {static_cast<double>(i)});
    if (i % 300 == 0) b.AbsStringBlock(2, {kT0 + i}, {fmt::format("note {}", i)});
    if (i % 700 == 0) {
      b.ContinuedBlock(1, std::vector<double>(50'000 + i, 0.5 * i));
      b.AbsBlock(3, {kT0 + i, kT0 + i + 1}, {1, 2});
    }
  }
  return b;
}

TEST(BlockReadAheadTest, ReaderSeesWhatReadingOneBlockAfterTheOtherGives) {
  const TTempDir dir;
  struct TCase {
    const char* Name;
    std::function<std::string()> Bytes;
  };
  const std::vector<TCase> cases = {
      {"mixed blocks", [] { return MixedBlocks().Bytes(); }},
      // Ends in a warning logged while looking for the block after the last.
      {"cut in the last block",
       [] {
         const std::string bytes = MixedBlocks().Bytes();
         return bytes.substr(0, bytes.size() - 100);
       }},
      // Warnings in the middle, between blocks.
      {"unknown channel and type",
       [] {
         TRecordingBuilder b = MixedBlocks();
         b.RawBlock(9, 0x05, "abc").RawBlock(1, 0x7E, "xyz").ContinuedBlock(1, {7.0});
         return b.Bytes();
       }},
      // An error after thousands of good blocks: raised after all of them.
      {"zero-length block",
       [] {
         TRecordingBuilder b = MixedBlocks();
         TBlockOptions zeroLength;
         zeroLength.LengthField = 0;
         b.RawBlock(1, 0x05, "", zeroLength).ContinuedBlock(1, {7.0});
         return b.Bytes();
       }},
      // Payloads too large to keep between batches, among small blocks.
      {"huge blocks",
       [] {
         TRecordingBuilder b = MixedBlocks();
         for (int i = 0; i < 3; ++i) {
           b.ContinuedBlock(1, std::vector<double>(1'200'000, i)).AbsStringBlock(2, {kT0 + i}, {"after"});
         }
         return b.Bytes();
       }},
      {"no blocks", [] { return TRecordingBuilder().AddChannel(1, "Speed").Bytes(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto path = dir.WriteFile("case.vrk", c.Bytes());
    const TEvents expected = OneByOne(path);
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(ReadAhead(path), expected);
  }
  // A compressed recording cannot be read at positions: its payloads are
  // read with the blocks.
  const auto packed = dir / "mixed.vrkz";
  MixedBlocks().SaveGzipped(packed);
  const TEvents expected = OneByOne(packed);
  ASSERT_GT(expected.size(), 1u);
  EXPECT_EQ(ReadAhead(packed), expected);
}

// A reader that stops early (or fails on a block) leaves no thread behind
// and gets its log callback back.
TEST(BlockReadAheadTest, StoppingEarlyEndsTheReadingAndRestoresTheCallback) {
  const TTempDir dir;
  const auto path = dir.WriteFile("mixed.vrk", MixedBlocks().Bytes());
  for (const int taken : {0, 1, 2000}) {
    SCOPED_TRACE(taken);
    auto stream = TFileStream::OpenRead(path);
    TVRKFile file;
    int calls = 0;
    file.SetOnLog([&calls](TVRKLogLevel, const std::string&) { ++calls; });
    file.OpenForRead(*stream);
    {
      TBlockReadAhead blocks(file);
      for (int i = 0; i < taken; ++i) ASSERT_NE(blocks.Next(), nullptr);
    }
    const int before = calls;
    file.OnLog()(TVRKLogLevel::llInfo, "after");
    EXPECT_EQ(calls, before + 1);
  }
}

}  // namespace
}  // namespace vrk
