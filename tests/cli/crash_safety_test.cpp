// The process killed at random moments while it writes: the settings file,
// sidecars, convert and merge outputs must each be either what was there
// before or the complete new file, never a part of one. Temporary files left
// beside an output must never be taken for recordings by later runs.
// Kill moments are drawn from a fixed seed over the length of an
// uninterrupted run, so every run of the test uses the same moments.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vrk::test {
namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int64_t kT0 = 1'715'936'621'000'000'000;  // 2024-05-17T09:03:41Z
constexpr int kTrials = 12;

// Starts vrktool with the environment overrides, output discarded, and
// SIGKILLs it after ADelay unless it ended before. Returns true when the
// kill hit the running process.
bool RunAndKill(const std::vector<std::string>& AArgs, const std::map<std::string, std::string>& AEnv,
                std::chrono::microseconds ADelay) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (AEnv.count(entry.substr(0, entry.find('='))) == 0) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : AEnv) envStrings.push_back(name + "=" + value);
  std::vector<std::string> argStrings{VrktoolPath().string()};
  argStrings.insert(argStrings.end(), AArgs.begin(), AArgs.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  const auto deadline = TClock::now() + ADelay;
  int status = 0;
  while (TClock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

// Microseconds an uninterrupted run takes.
int64_t TimedRun(const std::vector<std::string>& AArgs, const TRunOptions& AOptions) {
  const auto start = TClock::now();
  const TRunResult run = RunVrktool(AArgs, AOptions);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  return std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - start).count();
}

// A recording of one equidistant channel and one time-stamped channel,
// ABlocks blocks each, starting AOffsetSeconds after kT0.
TRecordingBuilder LargeRecording(int ABlocks, int AOffsetSeconds) {
  TRecordingBuilder b(TVRKVersion::osvVRK5);
  b.SetFileAttr("created_utc", "2024-05-17T09:03:41.000Z");
  b.AddChannel(1, "Speed", "double", 2, 1'000'000).AddChannel(2, "Temp", "float", 4);
  const int64_t start = kT0 + int64_t{AOffsetSeconds} * 1'000'000'000;
  std::vector<double> values(100);
  for (int i = 0; i < 100; ++i) values[static_cast<size_t>(i)] = i * 0.5;
  for (int k = 0; k < ABlocks; ++k) {
    const int64_t blockStart = start + int64_t{k} * 100'000'000;
    b.StartBlock(1, blockStart, 1000.0, values);
    b.AbsBlock(2, {blockStart, blockStart + 50'000'000}, {20.0 + k, 21.0 + k});
  }
  return b;
}

bool ParsesAsJson(const std::string& AText) { return nlohmann::json::accept(AText); }

// Files in ADir that are neither recordings nor sidecars.
std::vector<std::string> Leftovers(const fs::path& ADir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(ADir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && ext != ".vrk" && ext != ".vrkz" && ext != ".json") {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

class CrashSafety : public testing::Test {
 protected:
  std::chrono::microseconds NextDelay(int64_t AFullRunMicros) {
    std::uniform_int_distribution<int64_t> pick(0, AFullRunMicros + AFullRunMicros / 5);
    return std::chrono::microseconds(pick(FRandom));
  }

  // Every sidecar below ADir is complete JSON, and `cache status` calls the
  // recordings whose sidecar exists valid, since none of them changed.
  void ExpectSidecarsCompleteAndValid(const fs::path& ADir) {
    int sidecars = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ADir)) {
      if (entry.path().extension() != ".json") continue;
      ++sidecars;
      EXPECT_TRUE(ParsesAsJson(ReadFileBytes(entry.path()))) << entry.path();
    }
    const TRunResult status = RunVrktool({"cache", "status", ADir.string(), "--json"});
    ASSERT_EQ(status.ExitCode, 0) << status.Err;
    EXPECT_EQ(nlohmann::json::parse(status.Out)["valid"].get<int>(), sidecars) << status.Out;
  }

  // The output either kept its old bytes or is a complete new recording of
  // the size of an uninterrupted run's output.
  void ExpectOldOrComplete(const fs::path& AOutput, const std::string& AOld, size_t ACompleteSize) {
    const std::string now = ReadFileBytes(AOutput);
    if (now == AOld) return;
    EXPECT_EQ(now.size(), ACompleteSize);
    const TRunResult verify = RunVrktool({"verify", "--strict", AOutput.string()});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Out << verify.Err;
  }

  // Leftover temporary files are reported, and neither a scan of the
  // output folder nor a merge of it counts them as recordings.
  void ExpectLeftoversIgnored(const fs::path& AOutputDir, int ARecordings) {
    const std::vector<std::string> leftovers = Leftovers(AOutputDir);
    if (!leftovers.empty()) {
      std::string names;
      for (const auto& name : leftovers) names += " " + name;
      RecordProperty("leftover_files", names);
    }
    const TRunResult status = RunVrktool({"cache", "status", AOutputDir.string(), "--json"});
    ASSERT_EQ(status.ExitCode, 0) << status.Err;
    EXPECT_EQ(nlohmann::json::parse(status.Out)["files"].size(), static_cast<size_t>(ARecordings));
    const TRunResult merge = RunVrktool({"merge", AOutputDir.string(), (FTemp / "check.vrk").string()});
    EXPECT_NE(merge.Out.find("of " + std::to_string(ARecordings) + " files"), std::string::npos) << merge.Out;
  }

  TTempDir FTemp;
  std::mt19937_64 FRandom{20240517};
};

TEST_F(CrashSafety, ConfigSetLeavesOldOrNewSettings) {
  const fs::path appData = FTemp / "appdata";
  const fs::path file = appData / "vrktool" / "config.json";
  std::string bulk = "{\"bulk\":{";
  for (int i = 0; i < 20000; ++i) bulk += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"value " + std::to_string(i) + "\"";
  FTemp.WriteFile("appdata/vrktool/config.json", bulk + "}}");
  const std::map<std::string, std::string> env{{"APPDATA", appData.string()}, {"HOME", FTemp.Path().string()}};
  TRunOptions options;
  options.Env = env;
  const int64_t full = TimedRun({"config", "set", "trial.value", "start"}, options);

  int killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string before = ReadFileBytes(file);
    const std::string value = "v" + std::to_string(trial);
    killed += RunAndKill({"config", "set", "trial.value", value}, env, NextDelay(full));
    const std::string after = ReadFileBytes(file);
    if (after == before) continue;
    ASSERT_TRUE(ParsesAsJson(after)) << "partial settings file of " << after.size() << " bytes";
    const nlohmann::json doc = nlohmann::json::parse(after);
    EXPECT_EQ(doc["trial"]["value"], value);
    EXPECT_EQ(doc["bulk"].size(), 20000u);
  }
  RecordProperty("killed_while_running", killed);
  const std::vector<std::string> leftovers = Leftovers(appData);
  if (!leftovers.empty()) RecordProperty("leftover_files", static_cast<int>(leftovers.size()));
}

TEST_F(CrashSafety, CacheBuildLeavesCompleteSidecarsOnly) {
  const fs::path data = FTemp / "data";
  fs::create_directories(data);
  for (int i = 0; i < 4; ++i) LargeRecording(1500, i * 200).SaveTo(data / ("r" + std::to_string(i) + ".vrk"));
  const int64_t full = TimedRun({"cache", "rebuild", data.string()}, {});

  int killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_EQ(RunVrktool({"cache", "clean", data.string()}).ExitCode, 0);
    killed += RunAndKill({"cache", "build", data.string()}, {}, NextDelay(full));
    ExpectSidecarsCompleteAndValid(data);
  }
  RecordProperty("killed_while_running", killed);
  const TRunResult rebuilt = RunVrktool({"cache", "build", data.string(), "--json"});
  EXPECT_EQ(rebuilt.ExitCode, 0) << rebuilt.Err;
  ExpectSidecarsCompleteAndValid(data);
  ExpectLeftoversIgnored(data, 4);
}

TEST_F(CrashSafety, ConvertAndMergeLeaveOldOrCompleteOutputs) {
  const fs::path data = FTemp / "data";
  const fs::path out = FTemp / "out";
  fs::create_directories(data);
  fs::create_directories(out);
  for (int i = 0; i < 3; ++i) LargeRecording(1500, i * 200).SaveTo(data / ("r" + std::to_string(i) + ".vrk"));
  const std::string oldOutput = [&] {
    LargeRecording(3, 0).SaveTo(out / "previous.vrk");
    return ReadFileBytes(out / "previous.vrk");
  }();
  const struct {
    const char* Name;
    std::vector<std::string> Args;
  } writers[] = {
      {"convert", {"convert", (data / "r0.vrk").string(), (out / "converted.vrk").string(), "--vrk4"}},
      {"merge", {"merge", data.string(), (out / "merged.vrk").string()}},
  };
  int outputs = 1;
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.Name);
    const fs::path target = writer.Args[2];
    TimedRun(writer.Args, {});  // the first run also builds the inputs' sidecars
    const int64_t full = TimedRun(writer.Args, {});
    const size_t completeSize = ReadFileBytes(target).size();
    int killed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      fs::copy_file(out / "previous.vrk", target, fs::copy_options::overwrite_existing);
      killed += RunAndKill(writer.Args, {}, NextDelay(full));
      ExpectOldOrComplete(target, oldOutput, completeSize);
      ExpectSidecarsCompleteAndValid(data);
    }
    RecordProperty(std::string(writer.Name) + "_killed_while_running", killed);
    ++outputs;
  }
  ExpectLeftoversIgnored(out, outputs);
}

}  // namespace
}  // namespace vrk::test
