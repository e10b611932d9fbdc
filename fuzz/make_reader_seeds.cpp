// Writes the seed recordings of the reader's fuzz corpus with the test
// recording builder: every block layout, both meta syntaxes, a .vrkz and a
// few damaged files. Usage: make_reader_seeds <folder>

#include <filesystem>
#include <iostream>

#include "support/recording_builder.h"

using vrk::TVRKMetaFormat;
using vrk::TVRKVersion;
using vrk::test::TBlockOptions;
using vrk::test::TRecordingBuilder;

namespace {

constexpr int64_t kT0 = 1'700'000'000'000'000'000;

// Builds the recording that most seeds start from; only the version differs between callers.
// Channel 1 gets a start block with a time and a rate, then a continued block that is given values
// alone, so the order of these two calls matters.
TRecordingBuilder Full(TVRKVersion AVersion) {
  TRecordingBuilder b(AVersion);
  b.SetFileAttr("creator", "seed").SetFileAttr("created_utc", "2024-05-17T09:03:41.123Z");
  b.AddChannel(1, "Speed", "double", 2, 10'000'000).AddChannel(2, "Note", "string", 4);
  b.AddChannel(3, "Count", "int16", 4).AddChannel(4, "Pos", "gpslocation", 2);
  b.SetChannelAttr(1, "comment", "km/h");
  b.AddInfo("operator", "Ann").AddInfo("gain", "2", "double", "dB");
  b.StartBlock(1, kT0, 100.0, {1.5, 2.5, 3.5}).ContinuedBlock(1, {4.5});
  // The strings have lengths 5, 0 and 2 and span two blocks, so the seed holds an empty string
  // next to a filled one.
  b.AbsStringBlock(2, {kT0, kT0 + 5}, {"abcde", ""}).AbsStringBlock(2, {kT0 + 9}, {"xy"});
  b.RelBlock(3, {7, 8}, {-1, 2}).AbsBlock(4, {kT0}, {52.5});
  b.InfoBlock(0x83, "event").EmptyInfoBlock().RawBlock(3, 4, "msg");
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_reader_seeds <folder>\n";
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  Full(TVRKVersion::osvVRK4).SaveTo(dir / "vrk4_xml.vrk");
  Full(TVRKVersion::osvVRK5).SaveTo(dir / "vrk5_json.vrk");
  Full(TVRKVersion::osvVRK5).SaveGzipped(dir / "vrk5_json.vrkz");
  // The second constructor argument picks JSON metadata for a VRK4 recording, a pairing that Full
  // does not request.
  TRecordingBuilder mixed(TVRKVersion::osvVRK4, TVRKMetaFormat::mfJSON);
  mixed.AddChannel(7, "a", "uint64", 4).AbsInt64Block(7, {1, 2, 3}, {-1, 0, 1});
  mixed.SaveTo(dir / "vrk4_json.vrk");
  TRecordingBuilder damaged = Full(TVRKVersion::osvVRK5);
  TBlockOptions longer;
  // The block added next holds a single value but announces 4000 in its length field. It comes
  // after all blocks of Full, so a reader passes through sound data before it meets the damage.
  longer.LengthField = 4000;
  damaged.StartBlock(1, kT0, 100.0, {1.0}, longer);
  damaged.SaveTo(dir / "bad_length.vrk");
  TRecordingBuilder badType = Full(TVRKVersion::osvVRK4);
  badType.RawBlock(1, 9, "12345678").RawBlock(9, 5, "x");
  badType.SaveTo(dir / "bad_type.vrk");
  TRecordingBuilder badMeta(TVRKVersion::osvVRK5);
  // This is well-formed JSON whose only channel entry has an index and nothing else, so the damage
  // lies in the content and not in the syntax.
  badMeta.SetMetaText("{\"vrk\":{\"channels\":[{\"index\":\"1\"}]}}");
  badMeta.SaveTo(dir / "bad_meta.vrk");
  return 0;
}
