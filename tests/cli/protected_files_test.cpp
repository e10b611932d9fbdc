// Files a command must leave as they are: recordings named as a merge log or
// as an export's output, a user's own JSON file where a sidecar would go, and
// the link, FIFO or permissions of an output target. Each refusal names the
// reason and leaves the file byte for byte.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kT0 = 1'704'067'200 * kSecond;  // 2024-01-01T00:00:00Z

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

TRecordingBuilder Recording(TVRKVersion AVersion, int64_t ASecond) {
  TRecordingBuilder b(AVersion);
  b.AddChannel(1, "Temp", "double", 4);
  b.AbsBlock(1, {kT0 + ASecond * kSecond}, {static_cast<double>(ASecond)});
  return b;
}

// data/a.vrk and data/b.vrkz to merge, and other.vrk / other.vrkz beside
// the folder.
class ProtectedFiles : public ::testing::Test {
 protected:
  ProtectedFiles() {
    fs::create_directories(FDir / "data");
    Recording(TVRKVersion::osvVRK5, 1).SaveTo(FDir / "data" / "a.vrk");
    Recording(TVRKVersion::osvVRK4, 2).SaveGzipped(FDir / "data" / "b.vrkz");
    Recording(TVRKVersion::osvVRK4, 3).SaveTo(FDir / "other.vrk");
    Recording(TVRKVersion::osvVRK5, 4).SaveGzipped(FDir / "other.vrkz");
  }

  TRunResult Run(const std::vector<std::string>& AArgs) const {
    TRunOptions options;
    options.Env.emplace("APPDATA", (FDir / "appdata").string());
    return RunVrktool(AArgs, options);
  }

  std::string P(const std::string& AName) const { return (FDir / AName).string(); }

  TTempDir FDir;
};

TEST_F(ProtectedFiles, MergeRefusesALogPathThatIsAnInputOrARecording) {
  FDir.WriteFile("data/broken.vrk", "not a recording, but an input all the same");
  const struct {
    std::string Log;
    std::string Reason;
  } cases[] = {
      {"data/a.vrk", "the log file is one of the input files: "},
      {"data/b.vrkz", "the log file is one of the input files: "},
      {"data/broken.vrk", "the log file is one of the input files: "},
      {"other.vrk", "the log file is a VRK recording and is not replaced: "},
      {"other.vrkz", "the log file is a VRK recording and is not replaced: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Log);
    const std::string before = ReadFileBytes(P(c.Log));
    const TRunResult r = Run({"merge", P("data"), P("out.vrk"), "--log", P(c.Log)});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "vrktool merge: " + c.Reason + P(c.Log) + "\n");
    EXPECT_EQ(ReadFileBytes(P(c.Log)), before);
    EXPECT_FALSE(fs::exists(P("out.vrk")));
  }
  // A log that is neither is written.
  FDir.WriteFile("merge.log", "an older log");
  ASSERT_EQ(Run({"merge", P("data"), P("out.vrk"), "--log", P("merge.log")}).ExitCode, 0);
  EXPECT_TRUE(Contains(ReadFileBytes(P("merge.log")), "Found 3 VRK files."));
}

TEST_F(ProtectedFiles, ExportRefusesToReplaceARecording) {
  // As a wildcard expands "export data/*": the second recording is taken as
  // the output.
  for (const std::string target : {"data/b.vrkz", "other.vrk", "other.vrkz"}) {
    SCOPED_TRACE(target);
    const std::string before = ReadFileBytes(P(target));
    const TRunResult r = Run({"export", P("data/a.vrk"), P(target)});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "vrktool export: output file is a VRK recording and is not replaced: " + P(target) + "\n");
    EXPECT_EQ(ReadFileBytes(P(target)), before);
  }
  // Any other file is replaced as before, a gzip file that is no recording too.
  FDir.WriteFile("old.csv", "VRK5 notes: a text that starts like a magic line");
  ASSERT_EQ(RunProgram({"sh", "-c", "echo hello | gzip > '" + P("notes.vrkz") + "'"}).ExitCode, 0);
  for (const std::string target : {"old.csv", "notes.vrkz"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Run({"export", P("data/a.vrk"), P(target)}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(P(target)).rfind("Name:;time;Temp", 0), 0u);
  }
}

TEST_F(ProtectedFiles, SidecarPathHoldingAUsersFileIsLeftAndCountedAsSkipped) {
  const std::string mine = "{\"my\": \"notes about run a\"}";
  FDir.WriteFile("data/a.json", mine);
  // merge: the recording is merged, its sidecar skipped with a warning.
  const TRunResult merged = Run({"merge", P("data"), P("out.vrk"), "--json", "--log", P("merge.log")});
  ASSERT_EQ(merged.ExitCode, 0) << merged.Err;
  const std::string summary = merged.Out.substr(merged.Out.rfind("{\"event\":\"summary\""));
  EXPECT_EQ(nlohmann::json::parse(summary).at("warnings"), 1) << merged.Out;
  EXPECT_EQ(nlohmann::json::parse(summary).at("files_ok"), 2);
  EXPECT_TRUE(Contains(ReadFileBytes(P("merge.log")), "[WARN ] Scan: sidecar skipped: " + P("data/a.json") +
                                                          " is not a sidecar file and is left as it is\r\n"));
  EXPECT_EQ(ReadFileBytes(P("data/a.json")), mine);
  EXPECT_TRUE(fs::exists(P("data/b.json")));
  // cache build and rebuild: skipped with a warning.
  for (const std::string sub : {"build", "rebuild"}) {
    SCOPED_TRACE(sub);
    const TRunResult r = Run({"cache", sub, P("data")});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(Contains(r.Err, "  [skip]  a.vrk: " + P("data/a.json") + " is not a sidecar file")) << r.Err;
    EXPECT_TRUE(Contains(r.Out, sub == "build" ? "Skipped: 2" : "Built: 1 new caches. Skipped: 1")) << r.Out;
    EXPECT_EQ(ReadFileBytes(P("data/a.json")), mine);
  }
  // cache clean: the real sidecar goes, the user's file stays.
  const TRunResult clean = Run({"cache", "clean", P("data"), "--json"});
  EXPECT_EQ(clean.ExitCode, 0);
  EXPECT_EQ(clean.Out, "{\"removed\": 1, \"skipped\": 1}\n\n");
  EXPECT_EQ(clean.Err, "  skipped: " + P("data/a.json") + ": not a sidecar file, left as it is\n");
  EXPECT_EQ(ReadFileBytes(P("data/a.json")), mine);
  EXPECT_FALSE(fs::exists(P("data/b.json")));
}

TEST_F(ProtectedFiles, OutputThroughALinkReplacesTheLinkedFileAndKeepsItsPermissions) {
  fs::create_directories(FDir / "real");
  FDir.WriteFile("real/table.csv", "old");
  ASSERT_EQ(::chmod(P("real/table.csv").c_str(), 0600), 0);
  fs::create_symlink(FDir / "real" / "table.csv", FDir / "link.csv");
  fs::create_symlink(FDir / "real" / "new.csv", FDir / "dangling.csv");
  for (const std::string target : {"link.csv", "dangling.csv", "real/table.csv"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(Run({"export", P("data/a.vrk"), P(target)}).ExitCode, 0);
  }
  EXPECT_TRUE(fs::is_symlink(P("link.csv")));
  EXPECT_TRUE(fs::is_symlink(P("dangling.csv")));
  EXPECT_EQ(ReadFileBytes(P("real/table.csv")).rfind("Name:;time;Temp", 0), 0u);
  EXPECT_EQ(ReadFileBytes(P("real/new.csv")).rfind("Name:;time;Temp", 0), 0u);
  EXPECT_EQ(fs::status(P("real/table.csv")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file is left beside either name.
  for (const auto& entry : fs::recursive_directory_iterator(FDir.Path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(ProtectedFiles, OutputToAFifoIsWrittenIntoIt) {
  const struct {
    std::vector<std::string> Args;
    std::string Start;
  } cases[] = {
      {{"export", P("data/a.vrk"), P("pipe")}, "Name:;time;Temp"},
      {{"convert", P("data/a.vrk"), P("pipe"), "--vrk4"}, "VRK4 "},
      {{"merge", P("data"), P("pipe")}, "VRK5 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    ASSERT_EQ(::mkfifo(P("pipe").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFileBytes(P("pipe")); });
    const TRunResult r = Run(c.Args);
    // Ends the read when the command never opened the FIFO.
    const int release = ::open(P("pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) ::close(release);
    reader.join();
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(received.rfind(c.Start, 0), 0u);
    EXPECT_EQ(fs::symlink_status(P("pipe")).type(), fs::file_type::fifo);
    fs::remove(P("pipe"));
  }
}

}  // namespace
}  // namespace vrk::test
