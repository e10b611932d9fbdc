#include "format/vrkz_stream.h"

#include <gtest/gtest.h>

#include "format/file.h"
#include "format/log_lines.h"
#include "support/recording_builder.h"
#include "support/temp_dir.h"

namespace vrk {
namespace {

using test::TLogLines;
using test::TRecordingBuilder;

constexpr int64_t kT0 = 1'700'000'000'000'000'000;

class VrkzReading : public ::testing::Test {
 protected:
  VrkzReading() {
    Builder.AddChannel(1, "Speed", "double", 4, 1000000).AddChannel(2, "Note", "string", 2);
    std::vector<double> values(70'000, 1.25);
    Builder.StartBlock(1, kT0, 1000.0, values).AbsStringBlock(2, {kT0}, {"abc"}).ContinuedBlock(1, {2, 3});
  }
  std::string Gzipped() {
    const auto path = Dir / "a.vrkz";
    Builder.SaveGzipped(path);
    return test::ReadFileBytes(path);
  }

  test::TTempDir Dir;
  TRecordingBuilder Builder{TVRKVersion::osvVRK5};
};

TEST_F(VrkzReading, StreamReportsDecompressedPositions) {
  TMemoryStream source(Gzipped());
  TVrkzStream stream(source);
  const std::string plain = Builder.Bytes();
  std::string head(10, '\0');
  ASSERT_EQ(stream.Read(head.data(), head.size()), 10u);
  EXPECT_EQ(head, plain.substr(0, 10));
  EXPECT_EQ(stream.Position(), 10);
  EXPECT_EQ(stream.Size(), -1);
  EXPECT_EQ(stream.Skip(1000), 1000u);
  stream.Seek(3);
  std::string again(4, '\0');
  ASSERT_EQ(stream.Read(again.data(), 4), 4u);
  EXPECT_EQ(again, plain.substr(3, 4));
  std::string rest(plain.size(), '\0');
  EXPECT_EQ(stream.Read(rest.data(), rest.size()), plain.size() - 7);
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(plain.size()));
}

TEST_F(VrkzReading, FileGivesTheSameBlocksAsThePlainFile) {
  const auto path = Dir / "b.vrkz";
  Builder.SaveGzipped(path);
  TVRKFile file;
  TLogLines log;
  file.SetOnLog(log.Handler());
  file.OpenForRead(path);
  EXPECT_EQ(log.At(TVRKLogLevel::llInfo)[1], "VRKZ container detected, decompressing on the fly: " + path.string());
  TVRKDataBlock block;
  ASSERT_TRUE(file.ReadNextBlock(block));
  EXPECT_EQ(block.RawPayload.size(), 70'000u * 8);
  ASSERT_TRUE(file.ReadNextBlock(block, true));
  EXPECT_EQ(std::string(block.RawPayload.begin(), block.RawPayload.end()),
            TRecordingBuilder::LittleEndian(kT0, 8) + std::string("abc\0", 4));
  ASSERT_TRUE(file.ReadNextBlock(block, true));
  EXPECT_TRUE(block.PayloadSkipped);
  EXPECT_EQ(block.Offset, static_cast<int64_t>(Builder.BlockOffsets()[2]));
  EXPECT_FALSE(file.ReadNextBlock(block));
  file.Close();
  EXPECT_EQ(log.At(TVRKLogLevel::llInfo).back(),
            "File closed: " + path.string() + "  total bytes=" + std::to_string(Builder.Bytes().size()));
}

TEST_F(VrkzReading, CutContainerIsATruncation) {
  const std::string gz = Gzipped();
  TMemoryStream stream(gz.substr(0, gz.size() - 30));
  TVRKFile file;
  TLogLines log;
  file.SetOnLog(log.Handler());
  file.OpenForRead(stream);
  EXPECT_EQ(log.At(TVRKLogLevel::llInfo)[0], "VRKZ container detected, decompressing on the fly: <stream>");
  TVRKDataBlock block;
  int blocks = 0;
  while (file.ReadNextBlock(block)) ++blocks;
  EXPECT_GE(blocks, 1);
  ASSERT_EQ(log.Warnings().size(), 1u);
  EXPECT_EQ(log.Warnings()[0], "Truncated block at offset " + std::to_string(Builder.BlockOffsets()[blocks]) +
                                   " - stopping");
}

TEST_F(VrkzReading, DamagedContainerRaisesTheDecompressorsMessage) {
  std::string gz = Gzipped();
  for (size_t i = 20; i < 40; ++i) gz[i] = static_cast<char>(0xFF);
  TMemoryStream stream(gz);
  TVRKFile file;
  try {
    file.OpenForRead(stream);
    TVRKDataBlock block;
    while (file.ReadNextBlock(block)) {
    }
    ADD_FAILURE() << "no exception";
  } catch (const EVRKFormatError& e) {
    EXPECT_EQ(e.Message().rfind("VRKZ decompression failed: ", 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace vrk
