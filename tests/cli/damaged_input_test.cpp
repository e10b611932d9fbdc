// Damaged recordings through every command that reads one: sound recordings
// of each kind (XML and JSON meta blocks, gzip containers, every block
// layout) are cut, have their length fields, type bytes, counts and meta
// text spoiled, and each damaged copy is run through info, channels, verify,
// stat, convert and export. Every run must end with one of the documented
// exit codes, within a time and memory bound, and without a crash. Commands
// that report load failures with their own message must never let an
// exception reach the entry point; info and verify may do so only for damage
// after an intact meta block (a block that cannot be scanned).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "support/gzip_file.h"
#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kT0 = 1'715'936'621'000'000'000;  // 2024-05-17T09:03:41Z
// Damaged copies run through every command; the block-level cases are
// sampled (seeded) down to this total so the test stays within a couple of
// minutes. Under Wine each program start costs a good part of a second, so
// the Windows run keeps every case that damages the magic line, the meta
// block or the container (the file and gzip reading is where the platforms
// differ) and a smaller sample of the block-level ones, whose handling is
// the same code on both.
constexpr size_t kMaxCases = VRK_ON_WINDOWS ? 50 : 110;
constexpr int kTimeoutSeconds = 30;

struct TDamagedCase {
  std::string Name;
  std::string Bytes;
  std::string Extension;  // ".vrk" or ".vrkz"
  bool MetaIntact;        // magic line and meta block untouched
};

// Width of the length field per channel index of the sound recording.
int LengthWidthOf(uint16_t AIndex) {
  switch (AIndex) {
    case 2: case 4: case 6: case 0xFFFF: return 4;
    default: return 2;
  }
}

TRecordingBuilder SoundRecording(TVRKVersion AVersion) {
  TRecordingBuilder b(AVersion);
  b.SetFileAttr("creator", "bench").SetFileAttr("created_utc", "2024-05-17T09:03:41.000Z");
  b.AddChannel(1, "Speed", "double", 2, 10'000'000).AddChannel(2, "Note", "string", 4);
  b.AddChannel(3, "Count", "int16", 2).AddChannel(4, "Pos", "gpslocation", 4);
  b.AddChannel(5, "Big", "int64", 2).AddChannel(6, "Blob", "binary", 4);
  b.AddInfo("operator", "Ann");
  b.StartBlock(1, kT0, 100.0, {1.5, 2.5, 3.5}).ContinuedBlock(1, {4.5, 5.5});
  b.AbsStringBlock(2, {kT0, kT0 + 5'000'000}, {"abc", "de"}).AbsStringBlock(2, {kT0 + 9'000'000}, {"xyz"});
  b.RelBlock(3, {0, 10'000'000}, {-1, 2}).AbsBlock(4, {kT0, kT0 + 20'000'000}, {52.5, 53.5});
  b.AbsInt64Block(5, {kT0 + 1, kT0 + 2}, {-7, 9'000'000'000'000'000'000});
  b.AbsStringBlock(6, {kT0 + 3}, {std::string("\x01\x00\xFF", 3)});
  b.InfoBlock(0x03, "status").EmptyInfoBlock();
  for (uint8_t type = 0; type <= 4; ++type) b.RawBlock(3, type, "evt");
  b.StartBlock(1, kT0 + 50'000'000, 100.0, {6.5});
  return b;
}

uint64_t ReadLe(const std::string& ABytes, size_t AAt, int AWidth) {
  uint64_t value = 0;
  for (int i = AWidth - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(ABytes[AAt + i]);
  return value;
}

std::string WithLe(std::string ABytes, size_t AAt, uint64_t AValue, int AWidth) {
  ABytes.replace(AAt, static_cast<size_t>(AWidth), TRecordingBuilder::LittleEndian(AValue, AWidth));
  return ABytes;
}

std::string WithByte(std::string ABytes, size_t AAt, uint8_t AValue) {
  ABytes[AAt] = static_cast<char>(AValue);
  return ABytes;
}

// Cuts and field damage of one plain recording.
void AddPlainDamage(const std::string& ATag, const TRecordingBuilder& ABuilder, std::vector<TDamagedCase>& ACases) {
  const std::string bytes = ABuilder.Bytes();
  const size_t dataStart = ABuilder.DataStart();
  const auto add = [&](const std::string& AName, std::string ADamaged, bool AMetaIntact) {
    ACases.push_back({ATag + " " + AName, std::move(ADamaged), ".vrk", AMetaIntact});
  };
  // Cuts inside the magic line and the meta block.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, size_t{6}, dataStart / 3, dataStart / 2, dataStart - 1}) {
    add("cut at " + std::to_string(cut), bytes.substr(0, cut), false);
  }
  for (size_t block : ABuilder.BlockOffsets()) {
    const size_t at = block;
    const uint16_t index = static_cast<uint16_t>(ReadLe(bytes, at, 2));
    const int width = LengthWidthOf(index);
    const size_t typeAt = at + 2 + static_cast<size_t>(width);
    const uint64_t length = ReadLe(bytes, at + 2, width);
    const std::string where = " of block at " + std::to_string(at);
    // Cuts at the block boundary, inside the frame and inside the content.
    for (size_t cut : {at, at + 1, at + 3, typeAt, typeAt + length / 2}) {
      if (cut < bytes.size()) add("cut at " + std::to_string(cut), bytes.substr(0, cut), true);
    }
    const uint64_t maxLength = width == 2 ? 0xFFFF : 0xFFFFFFFF;
    for (uint64_t bad : {uint64_t{0}, length - 1, length + 1, maxLength}) {
      add("length " + std::to_string(bad) + where, WithLe(bytes, at + 2, bad, width), true);
    }
    for (uint8_t type : {uint8_t{9}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      add("type byte " + std::to_string(type) + where, WithByte(bytes, typeAt, type), true);
    }
    const uint8_t typeByte = static_cast<uint8_t>(bytes[typeAt]);
    add("multi-value bit flipped" + where, WithByte(bytes, typeAt, typeByte ^ 0x80), true);
    if (index != 0xFFFF) add("unknown channel" + where, WithLe(bytes, at, 77, 2), true);
    // The sample count of multi-value blocks, at the end of the content header.
    if (index != 0xFFFF && (typeByte & 0x80) != 0) {
      const size_t countAt = typeAt + 1 + ((typeByte & 0x7F) == 6 ? 16 : 0);
      add("huge count" + where, WithLe(bytes, countAt, 0xFFFFFFFF, 4), true);
    }
    // Sample rates that make no period: zero, negative, NaN, tiny.
    if ((typeByte & 0x7F) == 6) {
      for (uint64_t rate : {uint64_t{0}, uint64_t{0xBFF0000000000000}, uint64_t{0x7FF8000000000000}, uint64_t{1}}) {
        add("rate bits " + std::to_string(rate) + where, WithLe(bytes, typeAt + 9, rate, 8), true);
      }
    }
  }
}

std::string Gzipped(const TRecordingBuilder& ABuilder, const TTempDir& AScratch) {
  ABuilder.SaveGzipped(AScratch / "whole.vrkz");
  return ReadFileBytes(AScratch / "whole.vrkz");
}

std::vector<TDamagedCase> BuildCases(const TTempDir& AScratch) {
  std::vector<TDamagedCase> cases;
  AddPlainDamage("VRK4/XML", SoundRecording(TVRKVersion::osvVRK4), cases);
  AddPlainDamage("VRK5/JSON", SoundRecording(TVRKVersion::osvVRK5), cases);

  // Meta block text that is no document, or not one of ours.
  const std::string badUtf8 = "\xC3\x28\xFF";
  const struct {
    const char* Name;
    TVRKVersion Version;
    std::string Meta;
  } metas[] = {
      {"invalid UTF-8 in XML", TVRKVersion::osvVRK4,
       "<?xml version=\"1.0\"?><kelvaron creator=\"" + badUtf8 + "\"><channels/></kelvaron>"},
      {"invalid UTF-8 in JSON", TVRKVersion::osvVRK5, "{\"vrk\":{\"file\":{\"creator\":\"" + badUtf8 + "\"}}}"},
      {"unclosed XML", TVRKVersion::osvVRK4, "<kelvaron><channels><channel index=\"1\" name=\"a\""},
      {"unbalanced JSON", TVRKVersion::osvVRK5, "{\"vrk\":{\"channels\":[{\"index\":1}}"},
      {"JSON array root", TVRKVersion::osvVRK5, "[1,2,3]"},
      {"JSON channels not an array", TVRKVersion::osvVRK5, "{\"vrk\":{\"channels\":7}}"},
      {"JSON channel not an object", TVRKVersion::osvVRK5, "{\"vrk\":{\"channels\":[\"x\"]}}"},
      {"JSON deeply nested", TVRKVersion::osvVRK5, std::string(5000, '[') + std::string(5000, ']')},
      {"XML deeply nested", TVRKVersion::osvVRK4, std::string(20000, '<') + "a>"},
  };
  for (const auto& meta : metas) {
    TRecordingBuilder b(meta.Version);
    b.SetMetaText(meta.Meta).RawBytes(std::string("\x01\x00\x05\x00\x06", 5));
    cases.push_back({meta.Name, b.Bytes(), ".vrk", false});
  }
  const struct {
    const char* Name;
    const char* Line;
  } magics[] = {
      {"meta size larger than the file", "VRK5 999999999\n"},
      {"meta size negative", "VRK5 -5\n"},
      {"meta size beyond 64 bits", "VRK5 99999999999999999999999\n"},
      {"unknown magic token", "VRK9 10\n"},
      {"no line feed", "VRK5"},
  };
  for (const auto& magic : magics) {
    TRecordingBuilder b = SoundRecording(TVRKVersion::osvVRK5);
    b.SetMagicLine(magic.Line);
    cases.push_back({magic.Name, b.Bytes(), ".vrk", false});
  }

  // Gzip containers cut short or spoiled inside the deflate stream.
  const std::string gz = Gzipped(SoundRecording(TVRKVersion::osvVRK5), AScratch);
  for (size_t cut : {size_t{2}, size_t{10}, size_t{20}, gz.size() / 2, gz.size() - 8, gz.size() - 1}) {
    // Only the last cuts spare the whole meta block.
    cases.push_back({"gzip cut at " + std::to_string(cut), gz.substr(0, cut), ".vrkz", cut + 8 >= gz.size()});
  }
  for (size_t at : {size_t{12}, gz.size() / 3, gz.size() * 2 / 3, gz.size() - 6}) {
    cases.push_back({"gzip byte flipped at " + std::to_string(at), WithByte(gz, at, ~static_cast<uint8_t>(gz[at])),
                     ".vrkz", false});
  }
  // Gzip containers of recordings whose blocks are damaged.
  const TRecordingBuilder sound = SoundRecording(TVRKVersion::osvVRK4);
  const std::string plain = sound.Bytes();
  const size_t lastLength = sound.BlockOffsets().back() + 2;
  for (const std::string& inner : {plain.substr(0, plain.size() - 3), WithLe(plain, lastLength, 0xFFFF, 2)}) {
    GzipFile(AScratch.WriteFile("inner.vrk", inner), AScratch / "inner.vrkz");
    cases.push_back({"gzip of a damaged recording", ReadFileBytes(AScratch / "inner.vrkz"), ".vrkz", true});
  }
  return cases;
}

// Keeps every case that damages the magic line, the meta block or the
// container, and a seeded sample of the block-level cases.
std::vector<TDamagedCase> Sampled(std::vector<TDamagedCase> ACases) {
  const auto blockLevel = std::stable_partition(ACases.begin(), ACases.end(),
                                                [](const TDamagedCase& A) { return !A.MetaIntact; });
  std::mt19937 random(20240517);
  std::shuffle(blockLevel, ACases.end(), random);
  const size_t keep = std::max(kMaxCases, static_cast<size_t>(blockLevel - ACases.begin()));
  ACases.resize(std::min(keep, ACases.size()));
  return ACases;
}

struct TCommandRun {
  const char* Command;
  bool MayEscapeOnScan;  // an exception from scanning blocks is allowed through
  std::vector<std::string> (*Args)(const fs::path& AInput, const fs::path& ADir);
};

// Arguments are UTF-8 texts; a path is converted through the one helper.
const TCommandRun kCommands[] = {
    {"info", true,
     [](const fs::path& AIn, const fs::path&) { return std::vector<std::string>{"info", Utf8FromPath(AIn)}; }},
    {"channels", false,
     [](const fs::path& AIn, const fs::path&) {
       return std::vector<std::string>{"channels", "--json", Utf8FromPath(AIn)};
     }},
    {"verify", true,
     [](const fs::path& AIn, const fs::path&) {
       return std::vector<std::string>{"verify", "--strict", Utf8FromPath(AIn)};
     }},
    {"stat", false,
     [](const fs::path& AIn, const fs::path&) { return std::vector<std::string>{"stat", Utf8FromPath(AIn)}; }},
    {"convert", false,
     [](const fs::path& AIn, const fs::path& ADir) {
       return std::vector<std::string>{"convert", Utf8FromPath(AIn), Utf8FromPath(ADir / "out.vrk"), "--vrk4"};
     }},
    {"export", false,
     [](const fs::path& AIn, const fs::path& ADir) {
       return std::vector<std::string>{"export", Utf8FromPath(AIn), Utf8FromPath(ADir / "out.csv"), "--format",
                                       "unified-csv"};
     }},
};

// The binary under a 2 GB address-space limit (not under the sanitizers,
// which reserve far more address space than they use, nor on Windows,
// where no program sets such a limit for another).
TRunResult RunBounded(const std::vector<std::string>& AArgs) {
  TRunOptions options;
  options.TimeoutSeconds = kTimeoutSeconds;
  if (VRK_SANITIZED || VRK_ON_WINDOWS) return RunVrktool(AArgs, options);
  std::vector<std::string> argv{"prlimit", "--as=2147483648", "--", VrktoolPath().string()};
  argv.insert(argv.end(), AArgs.begin(), AArgs.end());
  return RunProgram(argv, options);
}

TEST(DamagedInput, EveryCommandEndsCleanlyOnEveryDamagedRecording) {
  TTempDir temp;
  const std::vector<TDamagedCase> cases = Sampled(BuildCases(temp));
  int index = 0;
  for (const TDamagedCase& damaged : cases) {
    SCOPED_TRACE(damaged.Name);
    const std::string folder = "case" + std::to_string(index++);
    const fs::path dir = temp / folder;
    fs::create_directories(dir);
    const fs::path input = temp.WriteFile(folder + "/damaged" + damaged.Extension, damaged.Bytes);
    for (const TCommandRun& command : kCommands) {
      SCOPED_TRACE(command.Command);
      const TRunResult run = RunBounded(command.Args(input, dir));
      EXPECT_GE(run.ExitCode, 0) << run.Err;
      EXPECT_LE(run.ExitCode, 4) << run.Err;
      const bool escaped = run.Err.find("vrktool: unhandled") != std::string::npos;
      // Whether the meta block was read shows in the reader's info line.
      const bool metaRead = damaged.MetaIntact || run.Err.find("Channels defined in meta block") != std::string::npos;
      if (!(command.MayEscapeOnScan && metaRead)) {
        EXPECT_FALSE(escaped) << run.Err;
      }
      fs::remove(dir / "out.vrk");
      fs::remove(dir / "out.csv");
    }
  }
}

}  // namespace
}  // namespace vrk::test
