// The CSV files the export command writes, compared byte for byte with
// stored copies (tests/cli/golden/): both layouts over a recording of many
// value types, with both decimal separators, both encodings, every time
// column format, a channel selection, a time slice and a compressed input.
// The recording's blocks are interleaved and one channel arrives only at
// the end, so a reader that goes block by block meets every case of
// waiting for a channel.
//
// After a deliberate change of the output, regenerate the stored copies
// with VRK_UPDATE_GOLDEN=1 and review the difference.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int64_t kT0 = 1'709'294'399 * kSecond + 998 * kMs;  // 2024-03-01T11:59:59.998Z

TRecordingBuilder GoldenRecording() {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "double", 4, 250 * kMs).SetChannelAttr(1, "physicalunit", "km/h");
  b.AddChannel(2, "Level", "int16", 4, 400 * kMs).SetChannelAttr(2, "comment", "raw counts");
  b.AddChannel(3, "Temp", "float", 4).SetChannelAttr(3, "physicalunit", "\xC2\xB0" "C");
  b.AddChannel(4, "Counter", "int64", 4);
  b.AddChannel(5, "Small", "uint8", 4);
  b.AddChannel(6, "Flag", "bool", 4);
  b.AddChannel(7, "Gr\xC3\xBC\xC3\x9F" "e", "string", 4).SetChannelAttr(7, "comment", "caf\xC3\xA9 notes");
  b.AddChannel(8, "Blob", "binary", 4);
  b.AddChannel(9, "Empty", "double", 4);
  b.AddChannel(10, "Old", "double", 4);
  b.AddChannel(11, "Late", "uint32", 4, kSecond);

  b.StartBlock(1, kT0, 4.0, {0.1, -1.5, 1e-5, 1e15, 123456.789});
  b.AbsBlock(3, {kT0 + 1 * kMs, kT0 + 2 * kMs, kT0 + 3 * kMs}, {20.5F, -0.125F, 3.3F});
  b.StartBlock(2, kT0 + 7 * kMs, 2.5, {-32768, 0, 32767});
  b.AbsInt64Block(4, {kT0, kT0 + 999 * kMs, kT0 + 1000 * kMs}, {9007199254740993, -1, 0});
  b.ContinuedBlock(1, {1.0 / 3.0, -0.0, 2.5e-4, 9.99999999999999e14});
  b.AbsBlock(5, {kT0 + 500 * kMs, kT0 + 500 * kMs + 1}, {255, 7});
  b.AbsBlock(6, {kT0, kT0 + kSecond, kT0 + 2 * kSecond}, {1, 0, 1});
  b.AbsStringBlock(7, {kT0 + 3 * kSecond, kT0 + kSecond, kT0 + kSecond, kT0 + 2 * kSecond},
                   {"later", "M\xC3\xBC" "nchen 1.5", "same instant", "plain"});
  b.AbsStringBlock(8, {kT0 + 4 * kSecond}, {std::string("\x01\x02\x03", 3)});
  b.AbsBlock(10, {-1'500'000'000 * kSecond + 123 * kMs, 0, 86'400 * kSecond - 1}, {-2.75, 1e300, 0});
  b.StartBlock(1, kT0 + 10 * kSecond, 4.0, {7.25, 8.5});
  b.ContinuedBlock(2, {12, -7});
  b.AbsBlock(3, {kT0 + 4 * kSecond}, {1e-7F});
  b.StartBlock(11, kT0 + 500 * kMs, 1.0, {4294967295.0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  return b;
}

struct TGoldenCase {
  const char* Golden;  // file name under tests/cli/golden/
  std::vector<std::string> Options;
  bool Compressed = false;
};

const TGoldenCase kCases[] = {
    {"per_channel_comma_latin1.csv", {}},
    {"per_channel_comma_latin1.csv", {}, true},
    {"per_channel_dot_utf8.csv", {"--decimal-sep", "dot", "--encoding", "utf-8"}},
    {"per_channel_exclude_empty.csv", {"--exclude-empty"}},
    {"per_channel_selection.csv", {"Temp", "LEVEL", "Late"}},
    {"per_channel_slice.csv", {"--start", "2024-03-01T12:00:00", "--end", "2024-03-01T12:00:02"}},
    {"unified_datetime_comma_latin1.csv", {"--format", "unified-csv"}},
    {"unified_datetime_comma_latin1.csv", {"--format", "unified-csv"}, true},
    {"unified_seconds_dot.csv", {"--format", "unified-csv", "--timestamp-format", "seconds", "--decimal-sep", "dot"}},
    {"unified_iso8601_utf8.csv", {"--format", "unified-csv", "--timestamp-format", "iso8601", "--encoding", "utf-8"}},
    {"unified_ns_exclude_empty.csv",
     {"--format", "unified-csv", "--timestamp-format", "ns", "--exclude-empty", "--decimal-sep", "dot"}},
    {"unified_selection.csv", {"--format", "unified-csv", "speed", "Gr\xC3\xBC\xC3\x9F" "e", "Old"}},
    {"unified_slice.csv",
     {"--format", "unified-csv", "--start", "2024-03-01T12:00:00", "--end", "2024-03-01T12:00:02"}},
};

TEST(ExportGolden, WrittenFilesEqualTheStoredCopies) {
  TTempDir dir;
  const TRecordingBuilder recording = GoldenRecording();
  recording.SaveTo(dir.Path() / "rec.vrk");
  recording.SaveGzipped(dir.Path() / "rec.vrkz");
  const bool update = std::getenv("VRK_UPDATE_GOLDEN") != nullptr;
  const std::filesystem::path goldenDir = SourceDir() / "tests/cli/golden";
  for (const TGoldenCase& c : kCases) {
    const std::string input = (dir.Path() / (c.Compressed ? "rec.vrkz" : "rec.vrk")).string();
    const std::string output = (dir.Path() / "out.csv").string();
    std::vector<std::string> args = {"export", input, output, "--quiet"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    TRunOptions options;
    options.Env = {{"APPDATA", (dir.Path() / "appdata").string()}};
    const TRunResult r = RunVrktool(args, options);
    SCOPED_TRACE(std::string(c.Golden) + (c.Compressed ? " from .vrkz" : ""));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string written = ReadFileBytes(output);
    if (update && !c.Compressed) {
      std::filesystem::create_directories(goldenDir);
      std::ofstream(goldenDir / c.Golden, std::ios::binary) << written;
      continue;
    }
    EXPECT_EQ(written, ReadFileBytes(goldenDir / c.Golden));
  }
}

}  // namespace
}  // namespace vrk::test
